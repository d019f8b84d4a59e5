// The launcher's entry point.
#include "app/startup.hpp"

int main(int argc, char** argv) {
    tamsel::app::run(argc, argv);
}
