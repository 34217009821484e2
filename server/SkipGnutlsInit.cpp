// The directory and download libraries bring a second TLS library along, which initialises itself as it is
// loaded (its configuration, the system's crypto modules: about a megabyte held for the server's life) unless
// the program defines this hook. Those libraries initialise it themselves before they use it.
extern "C" __attribute__((visibility("default"))) int _gnutls_global_init_skip() { return 1; }
