/* The floor of a tool run as a process of its own: it does nothing but wait as the stack does before the
 * first poll of each exchange (argument: the number of exchanges, 50 ms each). Timed beside the tool, it
 * shows what starting a process and waking it from those waits costs on the machine itself. */
#include <stdlib.h>
#include <time.h>

int main(int argc, char** argv) {
    const int waits = argc > 1 ? atoi(argv[1]) : 0;
    const struct timespec pause = {0, 50 * 1000 * 1000};
    for (int i = 0; i < waits; ++i)
        nanosleep(&pause, NULL);
    return 0;
}
