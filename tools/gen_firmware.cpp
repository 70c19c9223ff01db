// Writes the stand-in application image used until the box's own firmware is
// supplied: a Cortex-M vector table, an info block with the identity bytes at
// the address kept in vector slot 13, and deterministic filler elsewhere.
// With --identity and --size it writes another such image, for trying a
// build with another firmware as a release makes one.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t app_address = 0x08004000;     // start of the application region
constexpr std::size_t image_size = 47012;             // bytes of the stand-in image
constexpr std::uint32_t info_address = 0x0800F210;    // flash address of the info block
constexpr std::uint32_t stack_top = 0x20005000;       // initial stack pointer, top of RAM
constexpr std::uint32_t reset_handler = 0x080041C1;   // odd: Thumb code
constexpr std::uint32_t default_handler = 0x08004201; // every other exception
constexpr std::uint32_t info_magic = 0x4B455354;      // first word of the info block ("KEST")
constexpr char stand_in_identity[] = "TOVRA-KEST-01"; // 13 identity bytes
constexpr std::size_t vector_words = 48;              // 16 system + 32 device vectors
constexpr std::size_t identity_size = 13;             // bytes after the info block's first word
constexpr std::size_t smallest_size = info_address - app_address + 4 + identity_size; // the info block inside

void put32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        image[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

int main(int argc, char** argv)
{
    static_assert(sizeof(stand_in_identity) - 1 == identity_size, "identity is 13 bytes");
    const char* identity = stand_in_identity;
    std::size_t size = image_size;
    int arg = 1;
    for (; arg + 1 < argc; arg += 2) {
        if (std::strcmp(argv[arg], "--identity") == 0 && std::strlen(argv[arg + 1]) == identity_size)
            identity = argv[arg + 1];
        else if (std::strcmp(argv[arg], "--size") == 0 && std::atol(argv[arg + 1]) >= long(smallest_size))
            size = std::size_t(std::atol(argv[arg + 1]));
        else
            break;
    }
    if (arg != argc - 1) {
        std::fprintf(stderr, "usage: %s [--identity 13-CHARACTERS] [--size BYTES, at least %zu] OUTPUT\n", argv[0],
                     smallest_size);
        return 2;
    }

    std::vector<std::uint8_t> image(size);
    // Filler: a fixed linear congruential sequence, so every build is identical.
    std::uint32_t seed = 0x13572468;
    for (auto& byte : image) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }

    put32(image, 0, stack_top);
    put32(image, 4, reset_handler);
    for (std::size_t slot = 2; slot < vector_words; ++slot)
        put32(image, slot * 4, default_handler);
    for (std::size_t slot : {7, 8, 9, 10})               // reserved by the architecture
        put32(image, slot * 4, 0);
    put32(image, 52, info_address);                     // slot 13: info block address

    const std::size_t b = info_address - app_address;
    put32(image, b, info_magic);
    std::memcpy(&image[b + 4], identity, identity_size);

    std::FILE* out = std::fopen(argv[arg], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
        std::perror(argv[arg]);
        return 1;
    }
    return 0;
}
