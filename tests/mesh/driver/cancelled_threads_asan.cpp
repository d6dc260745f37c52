// Linked into the test programs whose receive threads end by cancellation.
#if defined(__SANITIZE_ADDRESS__)
// A thread ended by cancellation unwinds without AddressSanitizer's stack
// bookkeeping, and its check of the alternate signal stack at thread exit then
// reports a false stack-buffer-overflow. Keep that stack off in these programs.
extern "C" const char* __asan_default_options()
{
    return "use_sigaltstack=0";
}
#endif
