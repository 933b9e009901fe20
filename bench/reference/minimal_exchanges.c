/* The least a tool run over TCP can do, as a process of its own: connect to the module on 127.0.0.1, then
 * for each request (given in hexadecimal) write it, wait the stack's 50 ms and take what has arrived, and
 * print as many lines as the tool does. No protocol code, no objects: timed beside the tool, it shows what
 * the exchanges themselves cost on the machine.
 * Arguments: the port, the number of lines to print, the requests. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static size_t FromHex(const char* Text, unsigned char* Bytes, size_t Size) {
    size_t n = 0;
    for (; Text[0] && Text[1] && n < Size; Text += 2) {
        const char pair[3] = {Text[0], Text[1], 0};
        Bytes[n++] = (unsigned char)strtoul(pair, NULL, 16);
    }
    return n;
}

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const int link = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in module;
    memset(&module, 0, sizeof module);
    module.sin_family = AF_INET;
    module.sin_port = htons((unsigned short)atoi(argv[1]));
    module.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(link, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(link, (const struct sockaddr*)&module, sizeof module) != 0)
        return 1;
    puts("Connection established.");
    fflush(stdout);
    const struct timespec pause = {0, 50 * 1000 * 1000};
    unsigned char request[512], reply[4096];
    for (int i = 3; i < argc; ++i) {
        const size_t size = FromHex(argv[i], request, sizeof request);
        if (send(link, request, size, MSG_NOSIGNAL) != (ssize_t)size)
            return 1;
        nanosleep(&pause, NULL);
        while (recv(link, reply, sizeof reply, MSG_DONTWAIT) > 0) {
        }
    }
    for (int line = 0; line < atoi(argv[2]); ++line) {
        printf("Ombix Innput%d: Off\n", line + 1);
        fflush(stdout);
    }
    close(link);
    return 0;
}
