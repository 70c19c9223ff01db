/*
 * Helpers the benchmark parts share: figures are turned into nanoseconds and medians, and emulated
 * boxes are given an identity and flash that match the built-in image. Boxes are built from
 * box_config's result, so a caller's config sets their behaviour but not their identity.
 */
#include "benchparts.h"

#include "builtin.h"
#include "testbox.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace benchparts {

double ns_of(std::chrono::milliseconds m)
{
    return double(m.count()) * ns_per_ms;
}

double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    // The position falls between two sorted values: for {10, 20, 40, 80} and q = 0.5, at is 1.5
    // and below is 1, giving 20 + 0.5 * 20 = 30.
    const double at = q * double(v.size() - 1);
    const size_t below = size_t(at);
    // With q = 1 or a single value there is no upper neighbour to interpolate towards.
    if (below + 1 >= v.size())
        return v.back();
    return v[below] + (at - double(below)) * (v[below + 1] - v[below]);
}

double median(std::vector<double> v)
{
    return quantile(std::move(v), 0.5);
}

QString failed(const QString& why)
{
    return QStringLiteral("FAILED (%1)").arg(why);
}

void progress(const char* what)
{
    std::fprintf(stderr, "bench: %s\n", what);
}

boxsim::Config box_config(boxsim::Config config)
{
    // Replaces whatever identity the caller set.
    config.identity = builtin::prepared().identity;
    // Room for whatever image the build carries, as the tests' boxes have.
    config.flash_size = std::max(config.flash_size, testbox::built_in_room());
    return config;
}

std::unique_ptr<boxsim::PtyBox> started_box(const boxsim::Config& config, bool* ok)
{
    auto box = std::make_unique<boxsim::PtyBox>(box_config(config));
    if (!box->start()) {
        // The box is returned even then, so callers must test *ok, which is left untouched on
        // success.
        std::fprintf(stderr, "bench: no pseudo-terminal: %s\n", qPrintable(box->error()));
        *ok = false;
    }
    return box;
}

QString event_of(updateplan::Step step)
{
    return updateplan::event_name(step);
}

Floors protocol_floors(int blocks)
{
    Floors f;
    f.blocks = blocks;
    f.update_ns = ns_of(updateplan::shortest_update(blocks));
    return f;
}

} // namespace benchparts
