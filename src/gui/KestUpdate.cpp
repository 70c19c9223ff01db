#include "KestUpdate.h"

#include "accessibility.h"
#include "dropshadow.h"
#include "ModLanguage.h"
#include "ModProgress.h"
#include "boxcmd.h"
#include "cachedshadow.h"
#include "designpalette.h"
#include "page_login.h"
#include "pictures.h"
#include "updateplan.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QColor>
#include <QGraphicsDropShadowEffect>
#include <QStyledItemDelegate>
#include <QTimer>

#include <initializer_list>

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    accessibility::install();
    setupUi(this);

    st = true;
    filename = updateplan::built_in_image_path();
    pushButton_exit->setIcon(picture_icon(QStringLiteral(":/bg/exit.png")));
    // The list's white style sheet reaches the entries of its popup, the
    // highlight included, and would leave the entry under the mouse white on
    // white. The popup's entries are drawn as a list's items instead, so the
    // highlight can be marked in the window's green. With a sheet of its own
    // the popup's list takes the desktop's palette, not the window's, so the
    // sheet gives its colours too; the popup is a window whose palette Qt
    // sets anew from the desktop's, and is kept on the light one. The start
    // page never shows the popup, and its sheet lays the popup's entries out
    // anew, fonts and all, each time it is set: it is set once the window is
    // on its way to the screen, before anyone can open the list.
    comboBox->setItemDelegate(new QStyledItemDelegate(comboBox));
    use_design_palette(this);
    keep_design_palette(comboBox->view()->window());
    QTimer::singleShot(0, this, [this] {
        set_sheet_on_design_palette(comboBox->view(), QStringLiteral(
            "QAbstractItemView { background-color: rgb(255, 255, 255); color: rgb(0, 0, 0); }\n"
            "QAbstractItemView::item:selected { background-color: rgb(85, 255, 0); color: rgb(0, 0, 0); }"));
    });

    // Made without a parent, the gauge keeps a window's initial size (640 x 480)
    // once moved into the 380 x 300 area, so the area clips it and nothing of
    // the drawing is cut off; a child made in place would start at 100 x 30.
    myProgressBar = new RoundProgress();
    myProgressBar->setParent(widget);
    connect(this, &MainWindow::percent_signal, myProgressBar, &RoundProgress::parameterUpdate);

    state_changed();
    language_changed(0);
    // Read by nobody: the card, the title's covered strip (its form text is
    // never seen) and the separator lines.
    for (QWidget* shows_nothing :
         std::initializer_list<QWidget*>{label_background, label_title_copy, line_1, line_2, line_3})
        accessibility::silence(shows_nothing);

    add_shadow(label_background);
    add_shadow(pushButton_start);
    // The card's shadow is drawn from a picture: see CachedShadow.
    new CachedShadow(label_background);

    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);

    connect(pushButton_exit, &QPushButton::clicked, this, &QWidget::close);
    connect(pushButton_start, &QPushButton::clicked, this, &MainWindow::state_changed);
    connect(comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::language_changed);

    pushButton_start->setFocus();
}

// Out of line: MySerial and LoginWindow are complete only here.
MainWindow::~MainWindow() = default;

void MainWindow::add_shadow(QWidget* target)
{
    target->setGraphicsEffect(make_drop_shadow(this));
}

void MainWindow::state_changed()
{
    const std::initializer_list<QWidget*> start_page = {
        pushButton_start, label_note, label_s1, label_s2, label_s3, label_copyright, line_1, line_2};
    for (QWidget* w : start_page)
        w->setVisible(st);
    label_notion->setVisible(!st);
    widget->setVisible(!st);
}

void MainWindow::language_changed(int index)
{
    // The list has exactly two entries; anything else (an emptied list gives
    // -1) must not index past the tables.
    if (index != 0 && index != 1)
        return;
    LANGUAGE = index;
    pushButton_start->setText(infoUpgrade[index]);
    label_title->setText(infoTitle[index]);
    label_note->setText(infoNote[index]);
    label_s1->setText(infoStep1[index]);
    label_s2->setText(infoStep2[index]);
    label_s3->setText(infoStep3[index]);
    label_notion->setText(infoNotion[index]);
    label_copyright->setText(infoCopyright[index]);
    // Names for what shows a picture or draws its own text.
    pushButton_exit->setAccessibleName(infoExit[index]);
    comboBox->setAccessibleName(infoLanguage[index]);
    // Qt names a list by its current entry on Linux, so what it chooses is told here.
    comboBox->setAccessibleDescription(infoLanguage[index]);
    widget->setAccessibleName(infoUpgrading[index]);
    myProgressBar->setAccessibleName(infoProgress[index]);
}

void MainWindow::set_facility(std::shared_ptr<SerialFacility> ports)
{
    facility = std::move(ports);
}

void MainWindow::on_pushButton_start_clicked()
{
    st = false;
    serial_thread = std::make_unique<MySerial>(filename, facility);
    connect(serial_thread.get(), &MySerial::state_signal, this, &MainWindow::msg_display);
    serial_thread->start();
}

void MainWindow::msg_display(const QString& name, int value)
{
    // An event still queued from a worker that was stopped at closing is dropped.
    if (!serial_thread)
        return;
    emit percent_signal(value);
    if (!updateplan::is_final(name))
        return;

    st = true;
    state_changed();
    result_dialog = std::make_unique<LoginWindow>(value);
    result_dialog->exec();
    release_worker();
    pushButton_exit->setFocus();
}

void MainWindow::release_worker()
{
    if (!serial_thread)
        return;
    disconnect(serial_thread.get(), nullptr, this, nullptr);
    serial_thread->wait();
    serial_thread.reset(); // closes its port, on this thread
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (serial_thread) {
        // Stops at its next attempt or pause: well within a second.
        serial_thread->requestInterruption();
        release_worker();
    }
    QMainWindow::closeEvent(event);
}
