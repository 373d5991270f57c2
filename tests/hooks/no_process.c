/* A broken hook module for the tests: it has Configure and Release but no Process, so loading it
 * must fail. */
int Configure(void** context, int argc, char* argv[]) {
    (void)argc;
    (void)argv;
    *context = 0;
    return 0;
}

void Release(void* context) {
    (void)context;
}
