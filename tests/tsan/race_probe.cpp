// A data race in this project's own code, on purpose: the TSan build's judge
// (scripts/tsan-check.sh) must fail a run that has one, whichever compiler
// made the build and wherever its runtime's frames sit in the stacks.
#include <thread>

namespace {

int shared_count = 0;

void bump()
{
    for (int i = 0; i < 1000; ++i)
        ++shared_count;
}

} // namespace

int main()
{
    std::thread first(bump);
    std::thread second(bump);
    first.join();
    second.join();
    return shared_count > 0 ? 0 : 1;
}
