// A library that only the library-search test loads.
extern "C" __declspec(dllexport) int KuvaroProbeLibrary() { return 42; }
