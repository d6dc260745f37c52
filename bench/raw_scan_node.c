/* The baseline of the wired scan: the least a node can do to answer a
 * multicast probe with a sealed reply. Plain UDP and libsodium, no framing,
 * no fields, no threads: a probe is the controller's 32-byte public key, the
 * answer is a fixed plaintext of PLAINTEXT_SIZE bytes sealed to it.
 *
 * Usage: kest_raw_scan_node PORT PLAINTEXT_SIZE
 * Prints "ready" once it listens; ends on SIGTERM. */
#include <netinet/in.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s PORT PLAINTEXT_SIZE\n", argv[0]);
        return 2;
    }
    const int port = atoi(argv[1]);
    const size_t size = (size_t)strtoul(argv[2], NULL, 10);
    if (sodium_init() < 0 || size == 0 || size > 4096) return 1;
    unsigned char plaintext[4096];
    unsigned char sealed[4096 + crypto_box_SEALBYTES];
    memset(plaintext, 'k', size);

    int fd = socket(AF_INET6, SOCK_DGRAM, 0);
    struct sockaddr_in6 local;
    memset(&local, 0, sizeof local);
    local.sin6_family = AF_INET6;
    local.sin6_port = htons((unsigned short)port);
    if (fd < 0 || bind(fd, (struct sockaddr *)&local, sizeof local) != 0) {
        perror("bind");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        unsigned char key[64];
        struct sockaddr_in6 from;
        socklen_t from_len = sizeof from;
        ssize_t n = recvfrom(fd, key, sizeof key, 0, (struct sockaddr *)&from, &from_len);
        if (n != crypto_box_PUBLICKEYBYTES) continue;
        crypto_box_seal(sealed, plaintext, size, key);
        sendto(fd, sealed, size + crypto_box_SEALBYTES, 0, (struct sockaddr *)&from, from_len);
    }
}
