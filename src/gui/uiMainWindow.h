/*
 * Builds a main window of hand-placed widgets: setupUi creates the widget tree, styles it, fixes
 * the stacking order and connects slots, while retranslateUi fills in the texts. setupUi must run
 * first, because it sets the pointers that retranslateUi uses. Positions are absolute pixels
 * inside centralwidget, except for the four labels that verticalLayout arranges. Several
 * rectangles overlap, so what the user sees depends on the raise calls near the end of setupUi.
 */
#pragma once

// Form of the main window, kept in the shape Qt's form compiler gives it.

#include <QtCore/QVariant>
#include <QtGui/QFont>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

QT_BEGIN_NAMESPACE

class Ui_MainWindow
{
public:
    // The pointers hold no usable value until setupUi has run. They do not own what they point to:
    // Qt's parent-child tree, rooted in the main window, deletes the widgets.
    QWidget* centralwidget;
    QWidget* verticalLayoutWidget;
    QVBoxLayout* verticalLayout;
    QLabel* label_note;
    QLabel* label_s1;
    QLabel* label_s2;
    QLabel* label_s3;
    QComboBox* comboBox;
    QPushButton* pushButton_exit;
    QPushButton* pushButton_start;
    QLabel* label_background;
    QLabel* label_title;
    QLabel* label_copyright;
    QLabel* label_notion;
    QFrame* line_1;
    QFrame* line_2;
    QFrame* line_3;
    QLabel* label_title_copy;
    QWidget* widget;

    // MainWindow must not be null, and the call belongs once per window, before any field is used.
    // Calling it again would build a second set of widgets and redirect the fields to it.
    void setupUi(QMainWindow* MainWindow)
    {
        // A name the caller has already given the window is kept, so style sheets or lookups that
        // use it still match.
        if (MainWindow->objectName().isEmpty())
            MainWindow->setObjectName(QString::fromUtf8("MainWindow"));
        MainWindow->resize(540, 700);
        // The maximum equals the initial size, so the window cannot grow past the area the fixed
        // rectangles were laid out for.
        MainWindow->setMaximumSize(QSize(540, 700));
        MainWindow->setAutoFillBackground(false);
        MainWindow->setStyleSheet(QString::fromUtf8(""));
        centralwidget = new QWidget(MainWindow);
        centralwidget->setObjectName(QString::fromUtf8("centralwidget"));
        centralwidget->setStyleSheet(QString::fromUtf8(""));
        verticalLayoutWidget = new QWidget(centralwidget);
        verticalLayoutWidget->setObjectName(QString::fromUtf8("verticalLayoutWidget"));
        verticalLayoutWidget->setGeometry(QRect(50, 155, 431, 271));
        // Passing the widget to the constructor installs the layout on it. From then on the layout
        // sets the geometry of the labels added to it, which is why they have no setGeometry of
        // their own.
        verticalLayout = new QVBoxLayout(verticalLayoutWidget);
        verticalLayout->setObjectName(QString::fromUtf8("verticalLayout"));
        // Without this the style's default margins would shrink the labels inside the 431 by 271
        // rectangle.
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        label_note = new QLabel(verticalLayoutWidget);
        label_note->setObjectName(QString::fromUtf8("label_note"));
        QFont font;
        font.setFamily(QString::fromUtf8("Arial"));
        font.setPointSize(20);
        font.setBold(false);
        font.setWeight(QFont::Normal);
        label_note->setFont(font);

        // The order of the addWidget calls is the order of the rows from top to bottom: the note
        // first, then the three steps.
        verticalLayout->addWidget(label_note);

        label_s1 = new QLabel(verticalLayoutWidget);
        label_s1->setObjectName(QString::fromUtf8("label_s1"));
        // This font also serves label_s2, label_s3, comboBox and label_copyright. setFont takes a
        // copy, so a change made here between those calls would reach only the later ones.
        QFont font1;
        font1.setFamily(QString::fromUtf8("Arial"));
        font1.setPointSize(11);
        label_s1->setFont(font1);
        label_s1->setStyleSheet(QString::fromUtf8("color: rgb(180, 180, 180);"));

        verticalLayout->addWidget(label_s1);

        label_s2 = new QLabel(verticalLayoutWidget);
        label_s2->setObjectName(QString::fromUtf8("label_s2"));
        label_s2->setFont(font1);
        label_s2->setStyleSheet(QString::fromUtf8("color: rgb(180, 180, 180);"));

        verticalLayout->addWidget(label_s2);

        label_s3 = new QLabel(verticalLayoutWidget);
        label_s3->setObjectName(QString::fromUtf8("label_s3"));
        label_s3->setFont(font1);
        label_s3->setStyleSheet(QString::fromUtf8("color: rgb(180, 180, 180);"));

        verticalLayout->addWidget(label_s3);

        comboBox = new QComboBox(centralwidget);
        // The two empty items reserve indexes 0 and 1, whose texts retranslateUi sets. setItemText
        // does nothing for an index that has no item, so a new language needs a line here as well
        // as there.
        comboBox->addItem(QString());
        comboBox->addItem(QString());
        comboBox->setObjectName(QString::fromUtf8("comboBox"));
        comboBox->setGeometry(QRect(360, 95, 131, 31));
        comboBox->setFont(font1);
        comboBox->setMouseTracking(true);
        comboBox->setTabletTracking(false);
        // The box takes no keyboard focus by Tab or click, but the mouse still opens its list.
        comboBox->setFocusPolicy(Qt::NoFocus);
        comboBox->setAutoFillBackground(false);
        comboBox->setStyleSheet(QString::fromUtf8("background-color: rgb(255, 255, 255);"));
        comboBox->setEditable(false);
        comboBox->setDuplicatesEnabled(false);
        comboBox->setFrame(false);
        pushButton_exit = new QPushButton(centralwidget);
        pushButton_exit->setObjectName(QString::fromUtf8("pushButton_exit"));
        // The button spans x 480 to 505 and y 28 to 53, which lies inside label_title's band of x
        // 20 to 520 and y 15 to 65. It therefore has to be raised after the title to be visible
        // and clickable.
        pushButton_exit->setGeometry(QRect(480, 28, 25, 25));
        pushButton_exit->setStyleSheet(QString::fromUtf8(""));
        pushButton_exit->setIconSize(QSize(25, 25));
        pushButton_start = new QPushButton(centralwidget);
        pushButton_start->setObjectName(QString::fromUtf8("pushButton_start"));
        pushButton_start->setGeometry(QRect(80, 515, 380, 51));
        QFont font2;
        font2.setFamily(QString::fromUtf8("Arial"));
        font2.setPointSize(12);
        font2.setBold(true);
        font2.setWeight(QFont::Bold);
        pushButton_start->setFont(font2);
        pushButton_start->setStyleSheet(QString::fromUtf8("background-color: rgb(85, 255, 0);\n"
"color: rgb(255, 255, 255);\n"
"border-radius:10px; border:2px groovc gray;"));
        label_background = new QLabel(centralwidget);
        label_background->setObjectName(QString::fromUtf8("label_background"));
        // The white panel leaves 20 pixels free left and right (20 + 500 + 20 = 540), 15 above and
        // 25 below (15 + 660 + 25 = 700).
        label_background->setGeometry(QRect(20, 15, 500, 660));
        label_background->setStyleSheet(QString::fromUtf8("background-color: rgb(255, 255, 255);\n"
"border-radius:20px; border:2px groovc gray;"));
        label_title = new QLabel(centralwidget);
        label_title->setObjectName(QString::fromUtf8("label_title"));
        label_title->setGeometry(QRect(20, 15, 500, 50));
        QFont font3;
        font3.setFamily(QString::fromUtf8("Arial"));
        font3.setPointSize(13);
        font3.setBold(true);
        font3.setWeight(QFont::Bold);
        label_title->setFont(font3);
        label_title->setStyleSheet(QString::fromUtf8("background-color: rgb(85, 255, 0);\n"
"color: rgb(255, 255, 255);\n"
"border-radius:20px; border:2px groovc gray;"));
        label_copyright = new QLabel(centralwidget);
        label_copyright->setObjectName(QString::fromUtf8("label_copyright"));
        label_copyright->setGeometry(QRect(80, 580, 380, 31));
        label_copyright->setFont(font1);
        label_copyright->setStyleSheet(QString::fromUtf8("color: rgb(212, 212, 212);"));
        label_copyright->setAlignment(Qt::AlignCenter);
        label_notion = new QLabel(centralwidget);
        label_notion->setObjectName(QString::fromUtf8("label_notion"));
        label_notion->setGeometry(QRect(80, 465, 380, 121));
        QFont font4;
        font4.setFamily(QString::fromUtf8("Arial"));
        font4.setPointSize(16);
        label_notion->setFont(font4);
        label_notion->setAlignment(Qt::AlignCenter);
        line_1 = new QFrame(centralwidget);
        line_1->setObjectName(QString::fromUtf8("line_1"));
        // A horizontal line is drawn in the middle of its 16 pixel frame, here at about y 288. If
        // the four rows share the layout's 271 pixels evenly, the second ends near 155 + 2 * 68 =
        // 291, so the three lines fall roughly under the three steps.
        line_1->setGeometry(QRect(50, 280, 440, 16));
        line_1->setFrameShape(QFrame::HLine);
        line_1->setFrameShadow(QFrame::Sunken);
        line_2 = new QFrame(centralwidget);
        line_2->setObjectName(QString::fromUtf8("line_2"));
        line_2->setGeometry(QRect(50, 349, 440, 16));
        line_2->setFrameShape(QFrame::HLine);
        line_2->setFrameShadow(QFrame::Sunken);
        line_3 = new QFrame(centralwidget);
        line_3->setObjectName(QString::fromUtf8("line_3"));
        line_3->setGeometry(QRect(50, 420, 440, 16));
        line_3->setFrameShape(QFrame::HLine);
        line_3->setFrameShadow(QFrame::Sunken);
        label_title_copy = new QLabel(centralwidget);
        label_title_copy->setObjectName(QString::fromUtf8("label_title_copy"));
        // This strip covers the lower half of label_title's rectangle (y 40 to 65) in the same
        // green. Lying behind the title, it fills in the title's rounded bottom corners, so the
        // band meets the white panel with a straight edge.
        label_title_copy->setGeometry(QRect(20, 40, 500, 25));
        QFont font5;
        font5.setFamily(QString::fromUtf8("Arial"));
        font5.setPointSize(13);
        font5.setBold(false);
        font5.setWeight(QFont::Normal);
        label_title_copy->setFont(font5);
        label_title_copy->setStyleSheet(QString::fromUtf8("background-color: rgb(85, 255, 0);"));
        widget = new QWidget(centralwidget);
        widget->setObjectName(QString::fromUtf8("widget"));
        widget->setGeometry(QRect(100, 150, 380, 300));
        // The widget lies over the labels and lines, so it must not fill its background or it
        // would hide them.
        widget->setAutoFillBackground(false);
        MainWindow->setCentralWidget(centralwidget);
        // Each raise puts a widget above all its siblings, so the last one called ends up on top.
        // The background goes first, or it would cover the widgets created before it; the title
        // follows its green strip, and the exit button follows the title.
        label_background->raise();
        verticalLayoutWidget->raise();
        pushButton_start->raise();
        comboBox->raise();
        label_copyright->raise();
        label_notion->raise();
        line_1->raise();
        line_2->raise();
        line_3->raise();
        label_title_copy->raise();
        label_title->raise();
        pushButton_exit->raise();
        widget->raise();

        // This has to wait until all widgets and both combo box items exist, because the function
        // uses them without checking.
        retranslateUi(MainWindow);

        // Slots named on_<object name>_<signal> are connected here by looking up child object
        // names, so it must follow the setObjectName calls. Renaming an object silently breaks
        // such a connection. Running last also keeps these slots from firing while the widgets are
        // being filled.
        QMetaObject::connectSlotsByName(MainWindow);
    } // setupUi

    // It only sets texts, so it can be called again after a translator is installed or removed,
    // and the combo box selection stays as it was. Each string is looked up under the context
    // "MainWindow" and is shown as written when no translation exists.
    void retranslateUi(QMainWindow* MainWindow)
    {
        MainWindow->setWindowTitle(QCoreApplication::translate("MainWindow", "TovraKest", nullptr));
        label_note->setText(QCoreApplication::translate("MainWindow", "Upgrade Step", nullptr));
        label_s1->setText(QCoreApplication::translate("MainWindow", "Step 1", nullptr));
        label_s2->setText(QCoreApplication::translate("MainWindow", "Step 2", nullptr));
        label_s3->setText(QCoreApplication::translate("MainWindow", "Step 3", nullptr));
        comboBox->setItemText(0, QCoreApplication::translate("MainWindow", "\347\256\200\344\275\223\344\270\255\346\226\207", nullptr));
        comboBox->setItemText(1, QCoreApplication::translate("MainWindow", "English (UK)", nullptr));

        pushButton_exit->setText(QString());
#if QT_CONFIG(shortcut)
        // This must come after setText, which replaces the button's shortcut with the one its text
        // defines and so clears it for an empty text.
        pushButton_exit->setShortcut(QCoreApplication::translate("MainWindow", "Esc", nullptr));
#endif // QT_CONFIG(shortcut)
        pushButton_start->setText(QCoreApplication::translate("MainWindow", "\345\215\207\347\272\247", nullptr));
        label_background->setText(QString());
        label_title->setText(QCoreApplication::translate("MainWindow", "V1.0", nullptr));
        label_copyright->setText(QCoreApplication::translate("MainWindow", "copyright", nullptr));
        label_notion->setText(QCoreApplication::translate("MainWindow", "copyright", nullptr));
        label_title_copy->setText(QCoreApplication::translate("MainWindow", "V1.0-copy", nullptr));
    } // retranslateUi

};

namespace Ui {
    // The namespace lets a window class that is itself called MainWindow hold or inherit this form
    // without a name clash.
    class MainWindow: public Ui_MainWindow {};
} // namespace Ui

QT_END_NAMESPACE
