#pragma once
// Clang's thread-safety analysis (-Wthread-safety, the build of CORVANE_THREAD_SAFETY=ON): which
// lock guards which member, and which functions take, give back or need a lock. Other compilers
// see nothing. The locks themselves, which carry the attributes, are in common/mutex.h.

#if defined(__clang__)
#define CORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define CORVANE_THREAD_ANNOTATION(x)
#endif

// A type that is a lock; `name` appears in the analysis's messages.
#define CAPABILITY(name) CORVANE_THREAD_ANNOTATION(capability(name))
// A type whose objects hold a lock from their construction to their destruction.
#define SCOPED_CAPABILITY CORVANE_THREAD_ANNOTATION(scoped_lockable)
// A member read and written only with `lock` held.
#define GUARDED_BY(lock) CORVANE_THREAD_ANNOTATION(guarded_by(lock))
// A pointer member whose target is read and written only with `lock` held.
#define PT_GUARDED_BY(lock) CORVANE_THREAD_ANNOTATION(pt_guarded_by(lock))
// A function that its caller calls with the locks held (exclusively, or at least shared).
#define REQUIRES(...) CORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) CORVANE_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// A function that takes the locks and returns with them held.
#define ACQUIRE(...) CORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) CORVANE_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// A function that gives back the locks its caller held.
#define RELEASE(...) CORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) CORVANE_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
// A function that takes the locks itself, so its caller must not hold them.
#define EXCLUDES(...) CORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function the analysis does not look into; say why where it is used.
#define NO_THREAD_SAFETY_ANALYSIS CORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)
