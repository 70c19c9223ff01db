/*
 * Builds the result dialog's widgets and gives them their geometry, style and stacking order.
 * setupUi() creates the widgets as children of the dialog, raises them, fills in placeholder texts
 * through retranslateUi() and connects slots last. LoginWindow inherits these members and calls
 * setupUi() before it touches them, then replaces the placeholders with the picture and texts of
 * the outcome.
 */
#pragma once

// The result dialog's form, written in the shape of uic output: fixed pixel
// geometry, no layout, widgets raised in a fixed order, slots connected by name.

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QSize>
#include <QtCore/QVariant>
#include <QtGui/QFont>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

QT_BEGIN_NAMESPACE

class Ui_Login
{
public:
    // The pointers hold no value until setupUi() has run. The dialog owns the widgets as their Qt
    // parent, so nothing here deletes them.
    QPushButton* pushButton_ok;
    QLabel* label_picture;
    QLabel* label_state;
    QLabel* label_title_copy;
    QLabel* label_title;
    QLabel* label_background;
    QPushButton* pushButton_exit;

    void setupUi(QDialog* Login)
    {
        Login->setObjectName(QString::fromUtf8("Login"));
        // The maximum equals the starting size, so the dialog cannot grow past its fixed layout.
        Login->resize(284, 396);
        Login->setMaximumSize(QSize(284, 396));

        pushButton_ok = new QPushButton(Login);
        pushButton_ok->setObjectName(QString::fromUtf8("pushButton_ok"));
        pushButton_ok->setGeometry(QRect(82, 300, 120, 40));
        pushButton_ok->setMaximumSize(QSize(140, 40));
        QFont font;
        font.setFamily(QString::fromUtf8("Arial"));
        font.setPointSize(11);
        font.setBold(true);
        font.setWeight(QFont::Bold);
        pushButton_ok->setFont(font);
        pushButton_ok->setStyleSheet(QString::fromUtf8(
            "background-color: rgb(85, 255, 0);\n"
            "color: rgb(255, 255, 255);\n"
            "border-radius:10px; border:2px groovc gray;"));

        label_picture = new QLabel(Login);
        label_picture->setObjectName(QString::fromUtf8("label_picture"));
        // As large as the pixmap LoginWindow asks for, and centred: 80 + 124 + 80 = 284, the
        // dialog's width.
        label_picture->setGeometry(QRect(80, 80, 124, 124));
        label_picture->setMaximumSize(QSize(1000, 1000));
        QFont font1;
        font1.setPointSize(11);
        label_picture->setFont(font1);
        label_picture->setAlignment(Qt::AlignCenter);

        label_state = new QLabel(Login);
        label_state->setObjectName(QString::fromUtf8("label_state"));
        label_state->setGeometry(QRect(30, 230, 224, 40));
        QFont font2;
        font2.setFamily(QString::fromUtf8("Arial"));
        font2.setPointSize(11);
        label_state->setFont(font2);
        label_state->setAlignment(Qt::AlignCenter);

        label_title_copy = new QLabel(Login);
        label_title_copy->setObjectName(QString::fromUtf8("label_title_copy"));
        // Covers y 30 to 50, the lower half of the header band at y 10 to 50. Having the same
        // green, it fills the corners that the band's radius cuts away at the bottom, so the band
        // is round only at the top and meets the card in a straight edge.
        label_title_copy->setGeometry(QRect(10, 30, 264, 20));
        label_title_copy->setMaximumSize(QSize(264, 20));
        QFont font3;
        font3.setFamily(QString::fromUtf8("Arial"));
        font3.setPointSize(13);
        label_title_copy->setFont(font3);
        label_title_copy->setStyleSheet(QString::fromUtf8("background-color: rgb(85, 255, 0);"));

        label_title = new QLabel(Login);
        label_title->setObjectName(QString::fromUtf8("label_title"));
        label_title->setGeometry(QRect(10, 10, 264, 40));
        label_title->setMaximumSize(QSize(264, 40));
        QFont font4;
        font4.setFamily(QString::fromUtf8("Arial"));
        font4.setPointSize(13);
        font4.setBold(true);
        font4.setWeight(QFont::Bold);
        label_title->setFont(font4);
        label_title->setStyleSheet(QString::fromUtf8(
            "background-color: rgb(85, 255, 0);\n"
            "color: rgb(255, 255, 255);\n"
            "border-radius:20px; border:2px groovc gray;"));

        label_background = new QLabel(Login);
        label_background->setObjectName(QString::fromUtf8("label_background"));
        // Leaves 10 px free on each side (10 + 264 + 10 = 284 and 10 + 376 + 10 = 396). The card's
        // drop shadow is drawn in that margin, and a child widget cannot paint outside the dialog.
        label_background->setGeometry(QRect(10, 10, 264, 376));
        label_background->setStyleSheet(QString::fromUtf8(
            "background-color: rgb(255, 255, 255);\n"
            "border-radius:20px; border:2px groovc gray;"));

        pushButton_exit = new QPushButton(Login);
        pushButton_exit->setObjectName(QString::fromUtf8("pushButton_exit"));
        // Lies within the header band, so it has to be stacked above label_title to be seen and
        // clicked.
        pushButton_exit->setGeometry(QRect(230, 18, 25, 25));
        pushButton_exit->setStyleSheet(QString::fromUtf8(""));
        pushButton_exit->setIconSize(QSize(25, 25));

        // Bottom to top: the white card under everything, the exit button on
        // top of the header band, the band's rounded half over its square strip.
        label_background->raise();
        // Each raise() puts its widget on top of all its siblings, so the last call wins; a new
        // widget needs its place in this sequence.
        pushButton_ok->raise();
        label_picture->raise();
        label_state->raise();
        label_title_copy->raise();
        label_title->raise();
        pushButton_exit->raise();

        retranslateUi(Login);

        // Needs the object names set above: it finds the child called pushButton_ok and connects
        // its clicked signal to the dialog's slot on_pushButton_ok_clicked(). Renaming either one
        // alone breaks the connection without a compile error.
        QMetaObject::connectSlotsByName(Login);
    }

    // Running this again after LoginWindow's constructor would bring the placeholders back over
    // the outcome's texts, and setting a text on label_picture would drop its pixmap.
    void retranslateUi(QDialog* Login)
    {
        Login->setWindowTitle(QCoreApplication::translate("Login", "Info", nullptr));
        pushButton_ok->setText(QCoreApplication::translate("Login", "OK", nullptr));
        label_picture->setText(QCoreApplication::translate("Login", "PIC", nullptr));
        label_state->setText(QCoreApplication::translate("Login", "state", nullptr));
        label_title_copy->setText(QString());
        label_title->setText(QString());
        label_background->setText(QString());
        pushButton_exit->setText(QString());
    }
};

namespace Ui {
class Login : public Ui_Login
{
};
} // namespace Ui

QT_END_NAMESPACE
