// The stand-in runtime's "lib/server/libjvm.so": a shared library of this machine's format whose
// only job is to be a pinned file of the right kind in the runtime's layout.
extern "C" int tamsel_stand_in_jvm() {
    return 21;
}
