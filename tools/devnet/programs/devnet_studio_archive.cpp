// devnet-studio-archive <archive.zip>: writes the stand-in Note Block Studio archive, so the build
// can pin its size and digest into a devnet launcher.
#include <cstdio>
#include <exception>
#include <string>

#include "devnet/stand_in_studio.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: devnet-studio-archive <archive.zip>\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "wb");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::string archive;
    try {
        archive = tamsel::devnet::stand_in_studio_archive();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "devnet-studio-archive: %s\n", error.what());
        std::fclose(file);
        return 1;
    }
    const bool written = std::fwrite(archive.data(), 1, archive.size(), file) == archive.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "devnet-studio-archive: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
