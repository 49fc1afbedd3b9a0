#ifndef VANTRELL_HOST_THREADSANITIZER_H
#define VANTRELL_HOST_THREADSANITIZER_H

// VANTRELL_THREAD_SANITIZER is 1 in a thread-sanitizer build, under clang
// (which tells through __has_feature) and GCC (which defines
// __SANITIZE_THREAD__; GCC 14 has __has_feature too), 0 otherwise.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VANTRELL_THREAD_SANITIZER 1
#endif
#endif
#if !defined(VANTRELL_THREAD_SANITIZER) && defined(__SANITIZE_THREAD__)
#define VANTRELL_THREAD_SANITIZER 1
#endif
#if !defined(VANTRELL_THREAD_SANITIZER)
#define VANTRELL_THREAD_SANITIZER 0
#endif

#if VANTRELL_THREAD_SANITIZER
// The detector's own annotations (its runtime defines them).
extern "C" {
void AnnotateIgnoreReadsBegin(const char *file, int line);
void AnnotateIgnoreReadsEnd(const char *file, int line);
void AnnotateIgnoreWritesBegin(const char *file, int line);
void AnnotateIgnoreWritesEnd(const char *file, int line);
}
#endif

#endif
