#include "clitools.h"

#include "boxconfig.h"
#include "fault.h"
#include "linkframe.h"

namespace clitools {

QString flash_path()
{
    return QStringLiteral(KEST_FLASH_PATH);
}

Run run_flash(const QStringList& arguments)
{
    QProcess p;
    p.start(flash_path(), arguments);
    Run r;
    if (!p.waitForStarted() || !p.waitForFinished(process_timeout_ms)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    r.status = p.exitStatus();
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

QByteArray make_image(int blocks, const QByteArray& identity)
{
    const int n = blocks * 128 - 24;
    QByteArray image(n, '\0');
    for (int i = 0; i < n; ++i)
        image[i] = char((i * 7 + 3) & 0xFF);
    const int b = n - 40;
    QByteArray address;
    boxlink::append_u32(address, app_address + quint32(b));
    image.replace(52, 4, address);
    image.replace(b + 4, 13, identity);
    return image;
}

std::unique_ptr<boxsim::PtyBox> serve_box(const QStringList& faults, const QByteArray& identity,
                                          std::chrono::milliseconds erase_time, int vanish_after_blocks)
{
    boxsim::Config config;
    config.identity = identity;
    config.erase_time = erase_time;
    config.vanish_after_blocks = vanish_after_blocks;
    for (const QString& text : faults) {
        QString why;
        const auto fault = boxsim::parse_fault(text, &why);
        if (!fault)
            qFatal("bad fault rule %s: %s", qPrintable(text), qPrintable(why));
        config.faults.push_back(*fault);
    }
    auto box = std::make_unique<boxsim::PtyBox>(config);
    if (!box->start())
        qFatal("no pseudo-terminal: %s", qPrintable(box->error()));
    return box;
}

QStringList lines(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace clitools
