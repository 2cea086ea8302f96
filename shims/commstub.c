/* A library with no exports: loading it succeeds and nothing else happens. */
static int commstubLoaded(void) { return 1; }
int (*const kCommstubEntry)(void) __attribute__((visibility("hidden"))) = commstubLoaded;
