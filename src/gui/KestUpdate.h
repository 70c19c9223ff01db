#pragma once

#include "ui_uiMainWindow.h"

#include <QMainWindow>
#include <QString>

#include <memory>

class LoginWindow;
class MySerial;
class RoundProgress;
class SerialFacility;

// The program's one main window: a frameless white card with the start page
// (steps and Upgrade) or the progress page (gauge and warning), in Chinese or
// English. It starts an update worker and shows its outcome.
class MainWindow : public QMainWindow, public Ui_MainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Gives target the shared grey drop shadow; the effect's Qt parent is this window.
    void add_shadow(QWidget* target);
    // The serial ports every new worker uses; by default the system's own.
    void set_facility(std::shared_ptr<SerialFacility> ports);

    bool st = true;   // true: start page shown; false: an update runs (progress page)
    QString filename; // resource path of the firmware image every worker gets
    RoundProgress* myProgressBar = nullptr; // owned by `widget` as its Qt child
    std::unique_ptr<MySerial> serial_thread; // the update in progress, if any

signals:
    void percent_signal(int value);

public slots:
    // Shows the start page or the progress page, as st says.
    void state_changed();
    // Switches every language-dependent text to index (0 Chinese, 1 English)
    // and stores it in LANGUAGE.
    void language_changed(int index);
    // Receives the worker's progress events (step name, percent).
    void msg_display(const QString& name, int value);

private slots:
    // Connected by name when the form is applied, so it runs before state_changed.
    void on_pushButton_start_clicked();

protected:
    // Closing during an update stops the worker and releases its port first.
    void closeEvent(QCloseEvent* event) override;

private:
    void release_worker();

    std::unique_ptr<LoginWindow> result_dialog; // the last result dialog, kept until the next
    std::shared_ptr<SerialFacility> facility;   // null: the system's serial ports
};
