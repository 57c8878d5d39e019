/* The two floors of a lane sum, measured on this machine: a dependent chain
 * of 16-byte vector adds (one add latency per block) and a read of the whole
 * array with independent accumulators (the memory bandwidth). Each returns
 * the best of `reps` timings in seconds. Built and loaded by bench_core. */
#include <stddef.h>
#include <stdint.h>
#include <time.h>

typedef float f4 __attribute__((vector_size(16)));
typedef uint64_t u4 __attribute__((vector_size(32)));

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

double add_chain_seconds(size_t steps, int reps, float* sink) {
    f4 a = {1, 1, 1, 1}, b = {1e-9f, 1e-9f, 1e-9f, 1e-9f};
    double best = 1e30;
    for (int r = 0; r < reps; ++r) {
        double t0 = now();
        for (size_t i = 0; i < steps; ++i) {
            a = a + b;
            __asm__ volatile("" : "+x"(a));  /* keeps each add, in order */
        }
        double t = now() - t0;
        if (t < best) best = t;
    }
    *sink = a[0];
    return best;
}

double read_seconds(const void* p, size_t bytes, int reps, uint64_t* sink) {
    const unsigned char* q = (const unsigned char*)p;
    size_t groups = bytes / 128;
    double best = 1e30;
    u4 s0 = {0}, s1 = {0}, s2 = {0}, s3 = {0};
    for (int r = 0; r < reps; ++r) {
        double t0 = now();
        for (size_t i = 0; i < groups; ++i) {
            u4 v0, v1, v2, v3;
            __builtin_memcpy(&v0, q + 128 * i, 32);
            __builtin_memcpy(&v1, q + 128 * i + 32, 32);
            __builtin_memcpy(&v2, q + 128 * i + 64, 32);
            __builtin_memcpy(&v3, q + 128 * i + 96, 32);
            s0 |= v0;
            s1 |= v1;
            s2 |= v2;
            s3 |= v3;
            __asm__ volatile("" : "+x"(s0), "+x"(s1), "+x"(s2), "+x"(s3));
        }
        double t = now() - t0;
        if (t < best) best = t;
    }
    u4 s = s0 | s1 | s2 | s3;
    *sink = s[0] | s[1] | s[2] | s[3];
    return best;
}
