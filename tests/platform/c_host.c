/* A host thread in C: it creates a window and serves it with kkm_run_loop; the main thread sends
 * it a message and reads the answer. docs/hosts.md shows this file as it is. */
#include <pthread.h>
#include <stdio.h>

#include "kkmplatform.h"

enum { MSG_ADD = 0x400, MSG_STOP = 0x401 };

struct host {
    pthread_mutex_t lock;
    pthread_cond_t created;
    KkmWindow window;
};

static int32_t host_proc(void *context, uint32_t message, uint32_t wParam, intptr_t lParam) {
    (void)context;
    switch (message) {
        case MSG_ADD: /* lParam points at a block the sender lends for the call */
            return (int32_t)wParam + *(const int32_t *)lParam;
        case MSG_STOP:
            kkm_quit_loop();
            return 0;
        default:
            return 0;
    }
}

static void *host_thread(void *arg) {
    struct host *h = arg;
    KkmWindow window = kkm_create_window(host_proc, h);
    pthread_mutex_lock(&h->lock);
    h->window = window;
    pthread_cond_signal(&h->created);
    pthread_mutex_unlock(&h->lock);
    /* Serve the window until MSG_STOP; a host with a loop of its own would instead poll()
     * kkm_loop_fd() and call kkm_pump(0) whenever it is readable. */
    kkm_run_loop();
    kkm_destroy_window(window);
    return NULL;
}

int main(void) {
    struct host h = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0};
    pthread_t thread;
    if (pthread_create(&thread, NULL, host_thread, &h) != 0) return 1;
    pthread_mutex_lock(&h.lock);
    while (h.window == 0) pthread_cond_wait(&h.created, &h.lock);
    KkmWindow window = h.window;
    pthread_mutex_unlock(&h.lock);

    int32_t block = 40, result = 0;
    /* Blocks until the host thread has run host_proc, then gives its answer. */
    if (!kkm_send_message(window, MSG_ADD, 2, (intptr_t)&block, &result) || result != 42) return 2;
    kkm_send_message(window, MSG_STOP, 0, 0, NULL);
    pthread_join(thread, NULL);
    /* The window died with its loop: the message is not delivered. */
    if (kkm_send_message(window, MSG_ADD, 2, (intptr_t)&block, &result) != 0 || result != 0)
        return 3;
    puts("ok");
    return 0;
}
