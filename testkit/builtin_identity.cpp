// kest-builtin-identity: prints the identity the built-in firmware image is
// meant for, as 26 hex digits, for the tests that start an emulated box from
// a script (kest-boxsim --identity), as every other test gives its box the
// image's identity through builtin::prepared(). With --room it prints the
// bytes of flash the prepared image takes instead (kest-boxsim --flash-size),
// as testbox::config gives every other test's box room for it.
#include "boxlink.h"
#include "builtin.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Q_INIT_RESOURCE(background);
    const firmware::PreparedImage image = builtin::prepared();
    if (image.identity.size() != boxlink::identity_size) {
        std::fputs("kest-builtin-identity: the built-in image names no identity\n", stderr);
        return 1;
    }
    if (app.arguments().contains(QStringLiteral("--room")))
        std::printf("%lld\n", static_cast<long long>(image.data.size()));
    else
        std::printf("%s\n", image.identity.toHex().constData());
    return 0;
}
