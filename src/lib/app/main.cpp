// The launcher's entry point.
#include "lib/startup.hpp"

int main() {
    tamsel::lib::run();
}
