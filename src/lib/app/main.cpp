// The launcher's entry point.
#include "lib/startup.hpp"

int main(int argc, char** argv) {
    tamsel::lib::run(argc, argv);
}
