#include "windowtest.h"

#include <fonts.h>
#include <platformsetup.h>

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWidget>
#include <QWindow>

// Q_INIT_RESOURCE must be used outside any namespace.
static void init_resources()
{
    Q_INIT_RESOURCE(background);
}

namespace {

constexpr int poll_ms = 20;
constexpr int activation_limit_ms = 10000;

} // namespace

namespace windowtest {

int run(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& make_test)
{
    init_resources();
    // Set up as the programs' main() does, high-dpi scaling included.
    prefer_no_opengl_integration();
    enable_high_dpi_scaling();
    QApplication app(argc, argv);
    install_font_substitutions();
    const std::unique_ptr<QObject> test = make_test();
    return QTest::qExec(test.get(), argc, argv);
}

bool show_active(QWidget* window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowExposed(window) && QTest::qWaitForWindowActive(window);
}

DialogWatch::DialogWatch(QObject* parent)
    : QObject(parent)
{
    timer.setInterval(poll_ms);
    connect(&timer, &QTimer::timeout, this, &DialogWatch::poll);
}

void DialogWatch::when_shown(std::function<void(QWidget*)> act)
{
    act_ = std::move(act);
    acted_ = false;
    inactive_ms = 0;
    failure_.clear();
    timer.start();
}

void DialogWatch::stop()
{
    timer.stop();
    act_ = nullptr;
}

void DialogWatch::poll()
{
    QWidget* dialog = QApplication::activeModalWidget();
    if (!dialog || !dialog->isVisible() || !dialog->windowHandle() || !dialog->windowHandle()->isExposed())
        return;
    if (!dialog->isActiveWindow()) {
        dialog->activateWindow();
        inactive_ms += poll_ms;
        if (inactive_ms >= activation_limit_ms) {
            timer.stop();
            act_ = nullptr;
            failure_ = QStringLiteral("dialog: never became the active window");
            if (auto* modal = qobject_cast<QDialog*>(dialog))
                modal->reject();
        }
        return;
    }
    timer.stop();
    acted_ = true;
    const std::function<void(QWidget*)> act = std::move(act_);
    act_ = nullptr;
    if (act)
        act(dialog);
}

} // namespace windowtest
