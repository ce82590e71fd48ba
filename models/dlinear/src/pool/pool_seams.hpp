#pragma once
// Where the pool starts its threads: pthread_create, replaceable by tests so
// that a start can be made to fail at any thread.

#include <pthread.h>

namespace zarn::pool {

using ThreadCreate = int (*)(pthread_t* thread, const pthread_attr_t* attributes, void* (*main)(void*), void* arg);
extern ThreadCreate thread_create;

}  // namespace zarn::pool
