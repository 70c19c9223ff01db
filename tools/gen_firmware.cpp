// Writes the stand-in application image used until the box's own firmware is
// supplied: a Cortex-M vector table, an info block with the identity bytes at
// the address kept in vector slot 13, and deterministic filler elsewhere.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr std::uint32_t kAppAddress = 0x08004000;     // start of the application region
constexpr std::size_t kImageSize = 47012;             // bytes of the image as built
constexpr std::uint32_t kInfoAddress = 0x0800F210;    // flash address of the info block
constexpr std::uint32_t kStackTop = 0x20005000;       // initial stack pointer, top of RAM
constexpr std::uint32_t kResetHandler = 0x080041C1;   // odd: Thumb code
constexpr std::uint32_t kDefaultHandler = 0x08004201; // every other exception
constexpr std::uint32_t kInfoMagic = 0x4B455354;      // first word of the info block ("KEST")
constexpr char kIdentity[] = "TOVRA-KEST-01";          // 13 identity bytes
constexpr std::size_t kVectorWords = 48;              // 16 system + 32 device vectors

void put32(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        image[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
        return 2;
    }
    static_assert(sizeof(kIdentity) - 1 == 13, "identity is 13 bytes");

    std::vector<std::uint8_t> image(kImageSize);
    // Filler: a fixed linear congruential sequence, so every build is identical.
    std::uint32_t seed = 0x13572468;
    for (auto& byte : image) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }

    put32(image, 0, kStackTop);
    put32(image, 4, kResetHandler);
    for (std::size_t slot = 2; slot < kVectorWords; ++slot)
        put32(image, slot * 4, kDefaultHandler);
    for (std::size_t slot : {7, 8, 9, 10})               // reserved by the architecture
        put32(image, slot * 4, 0);
    put32(image, 52, kInfoAddress);                     // slot 13: info block address

    const std::size_t b = kInfoAddress - kAppAddress;
    put32(image, b, kInfoMagic);
    std::memcpy(&image[b + 4], kIdentity, 13);

    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
