/*
 * Drives real widgets and judges what they put on the screen. Both kinds of picture are brought to
 * one 32-bit format first, so a pixel compares as a single word; the exact comparison saves and
 * reports what differs, while the two percentages put a number on it. Modal dialogs are reached by
 * a polling timer, which also fires inside the dialog's own event loop.
 */
#include "windowtest.h"

#include "testimage.h"
#include "windowstart.h"

#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace {

// Also the amount added to inactive_ms per poll, so the limit below means 10000 / 20 = 500
// inactive polls, whatever time they really take.
constexpr int poll_ms = 20;
constexpr int activation_limit_ms = 10000;
constexpr int block_px = 3;         // see differing_blocks_percent
constexpr int block_threshold = 64; // of 255

} // namespace

namespace windowtest {

int run(int argc, char** argv, const std::function<std::unique_ptr<QObject>()>& make_test)
{
    // Started as the programs start, high-dpi scaling included.
    const auto app = windowstart::application(argc, argv);
    // Made after the application, since a test object may hold widgets, and declared after it so
    // that it is destroyed first.
    const std::unique_ptr<QObject> test = make_test();
    return QTest::qExec(test.get(), argc, argv);
}

bool show_active(QWidget* window)
{
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowExposed(window) && QTest::qWaitForWindowActive(window);
}

QImage on_screen(QWidget* w)
{
    const QPixmap shot = w->screen()->grabWindow(w->winId());
    return shot.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage rendered(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QString compare_to_render(QWidget* w, const QString& moment)
{
    return compare_to_render(w, moment, QDir(testimage::save_path(".")));
}

QString compare_to_render(QWidget* w, const QString& moment, const QDir& folder)
{
    const QImage screen = on_screen(w);
    const QImage render = rendered(w);
    screen.save(folder.filePath(QStringLiteral("screen_%1.png").arg(moment)));
    // Both pictures are read below with the screen's coordinates, so unequal sizes must end here.
    if (screen.size() != render.size())
        return QStringLiteral("%1: screen %2x%3, render %4x%5").arg(moment).arg(screen.width())
            .arg(screen.height()).arg(render.width()).arg(render.height());
    QImage diff(screen.size(), QImage::Format_RGB32);
    diff.fill(Qt::white);
    QRect box;
    int count = 0;
    for (int y = 0; y < screen.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(screen.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(render.constScanLine(y));
        for (int x = 0; x < screen.width(); ++x) {
            if (a[x] == b[x])
                continue;
            ++count;
            // A null rectangle united with a pixel gives that pixel, so the first difference
            // starts the box. Its edges are inclusive: a lone pixel at x 10 reads 10..10.
            box |= QRect(x, y, 1, 1);
            diff.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    if (count == 0)
        return QString();
    const QString stem = QStringLiteral("screen_%1").arg(moment);
    render.save(folder.filePath(stem + "_render.png"));
    diff.save(folder.filePath(stem + "_diff.png"));
    return QStringLiteral("%1: %2 pixels differ from the render, within x %3..%4, y %5..%6 (see %7*.png)")
        .arg(moment).arg(count).arg(box.left()).arg(box.right()).arg(box.top()).arg(box.bottom()).arg(stem);
}

// Each pixel adds at most 4 x 255 = 1020: opaque black against opaque white differs in three
// channels of four and gives 75. Both pictures need 32-bit pixels, and at least one of them. The
// sum is 64-bit because an int overflows after about 2.1 million fully differing pixels.
double difference_percent(const QImage& a, const QImage& b)
{
    Q_ASSERT(a.size() == b.size());
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* p = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* q = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            sum += qAbs(qRed(p[x]) - qRed(q[x])) + qAbs(qGreen(p[x]) - qGreen(q[x]))
                   + qAbs(qBlue(p[x]) - qBlue(q[x])) + qAbs(qAlpha(p[x]) - qAlpha(q[x]));
        }
    }
    return 100.0 * double(sum) / (4.0 * 255.0 * double(a.width()) * double(a.height()));
}

double differing_blocks_percent(const QImage& a, const QImage& b)
{
    // Each side is rounded: 100 x 50 pixels become 33 x 17 blocks. A side of one pixel would round
    // to no block and leave nothing to divide by.
    const QSize blocks = a.size() / block_px;
    const QImage p = a.scaled(blocks, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage q = b.scaled(blocks, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    int differing = 0;
    for (int y = 0; y < blocks.height(); ++y) {
        for (int x = 0; x < blocks.width(); ++x) {
            const QRgb u = p.pixel(x, y);
            const QRgb v = q.pixel(x, y);
            // The largest channel difference decides, not the mean, so a change of colour in one
            // channel alone is enough.
            const int most = qMax(qMax(qAbs(qRed(u) - qRed(v)), qAbs(qGreen(u) - qGreen(v))),
                                  qMax(qAbs(qBlue(u) - qBlue(v)), qAbs(qAlpha(u) - qAlpha(v))));
            differing += most > block_threshold ? 1 : 0;
        }
    }
    return 100.0 * differing / (blocks.width() * blocks.height());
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
    // The watch is closed before `act` runs, because `act` may start an event loop or call
    // when_shown() itself: a running timer would poll again meanwhile, and a function still stored
    // could be replaced while it executes.
    timer.stop();
    acted_ = true;
    const std::function<void(QWidget*)> act = std::move(act_);
    act_ = nullptr;
    if (act)
        act(dialog);
}

} // namespace windowtest
