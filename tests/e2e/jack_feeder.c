/* A JACK client for the end-to-end tests: plays one constant per output port and connects
 * its outputs, in order, to the input ports of another client once that client has them.
 *
 *     jack_feeder TARGET_CLIENT VALUE...
 *
 * It prints "connected" on standard output once every output is connected, then plays until
 * it is stopped (SIGTERM) or the server goes. It starts no server and prints nothing else:
 * libjack's messages are silenced, and failures show only in the exit status. */

#include <jack/jack.h>

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { MAX_PORTS = 8, NAME_SIZE = 512 };

static jack_port_t* ports[MAX_PORTS];
static float values[MAX_PORTS];
static int port_count;
static volatile sig_atomic_t stopping;
static volatile sig_atomic_t server_gone;

static void ignore_message(const char* message) { (void)message; }

static void on_stop(int sig) {
    (void)sig;
    stopping = 1;
}

static void on_server_gone(void* arg) {
    (void)arg;
    server_gone = 1;
    stopping = 1;
}

static int play(jack_nframes_t frames, void* arg) {
    (void)arg;
    for (int p = 0; p < port_count; ++p) {
        float* out = jack_port_get_buffer(ports[p], frames);
        for (jack_nframes_t i = 0; i < frames; ++i) {
            out[i] = values[p];
        }
    }
    return 0;
}

static void pause_briefly(void) {
    const struct timespec interval = {0, 10 * 1000 * 1000};
    nanosleep(&interval, NULL);
}

/* The target's input ports, in the order JACK lists them, once it has at least port_count;
 * false until then. Names are compared literally: the client name is no regex. */
static int target_inputs(jack_client_t* client, const char* target, char names[][NAME_SIZE]) {
    const char** all = jack_get_ports(client, NULL, NULL, JackPortIsInput);
    const size_t prefix = strlen(target);
    int count = 0;
    for (int i = 0; all != NULL && all[i] != NULL && count < port_count; ++i) {
        if (strncmp(all[i], target, prefix) == 0 && all[i][prefix] == ':') {
            snprintf(names[count++], NAME_SIZE, "%s", all[i]);
        }
    }
    jack_free(all);
    return count == port_count;
}

/* Connects output p to inputs[p], in order: JACK lists a client's ports in the order it
 * registered them. True once every connection is made (or already was). */
static int connect_all(jack_client_t* client, char inputs[][NAME_SIZE]) {
    for (int p = 0; p < port_count; ++p) {
        const int result = jack_connect(client, jack_port_name(ports[p]), inputs[p]);
        if (result != 0 && result != EEXIST) {
            return 0;
        }
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3 || argc - 2 > MAX_PORTS) {
        fprintf(stderr, "usage: %s TARGET_CLIENT VALUE... (at most %d values)\n", argv[0],
                MAX_PORTS);
        return 2;
    }
    jack_set_error_function(ignore_message);
    jack_set_info_function(ignore_message);
    signal(SIGTERM, on_stop);
    signal(SIGINT, on_stop);

    const char* target = argv[1];
    port_count = argc - 2;
    for (int p = 0; p < port_count; ++p) {
        char* end = NULL;
        values[p] = strtof(argv[p + 2], &end);
        if (end == argv[p + 2] || *end != '\0') {
            fprintf(stderr, "not a number: %s\n", argv[p + 2]);
            return 2;
        }
    }

    jack_status_t status;
    jack_client_t* client = jack_client_open("e2e_feeder", JackNoStartServer, &status);
    if (client == NULL) {
        return 3;
    }
    for (int p = 0; p < port_count; ++p) {
        char name[16];
        snprintf(name, sizeof name, "out_%d", p + 1);
        ports[p] = jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (ports[p] == NULL) {
            return 4;
        }
    }
    jack_set_process_callback(client, play, NULL);
    jack_on_shutdown(client, on_server_gone, NULL);
    if (jack_activate(client) != 0) {
        return 5;
    }

    /* A client's ports are listed before it is active, and until then connecting to them
     * fails: so both are retried until the connections hold. */
    static char inputs[MAX_PORTS][NAME_SIZE];
    int connected = 0;
    while (!stopping && !connected) {
        connected = target_inputs(client, target, inputs) && connect_all(client, inputs);
        if (!connected) {
            pause_briefly();
        }
    }
    if (connected) {
        printf("connected\n");
        fflush(stdout);
    }
    while (!stopping) {
        pause_briefly();
    }
    if (server_gone) {
        return 7;
    }
    jack_client_close(client);
    return 0;
}
