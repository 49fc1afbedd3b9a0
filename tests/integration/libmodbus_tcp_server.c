/* libmodbus's own Modbus TCP server for the integration tests, on 127.0.0.1:
 *
 *   libmodbus-tcp-server PORT      (0: a free port)
 *
 * Holding register n holds (n * 7 + 1) & 0xFFFF, coil n is n % 3 == 0; both
 * tables can be written. Answers every unit id. Prints "TCP 127.0.0.1:PORT",
 * then "READY", and serves one client at a time until killed. */
#include <modbus.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

enum { Registers = 7000, Coils = 8192 };

static int BoundPort(int listener)
{
    struct sockaddr_in address;
    socklen_t size = sizeof address;
    if (getsockname(listener, (struct sockaddr *)&address, &size) != 0)
        return -1;
    return ntohs(address.sin_port);
}

/* Port 0 asks the system for a free port, which modbus_tcp_listen would not
 * tell. */
static int ListenOn(int port)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    struct sockaddr_in address = {0};
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(listener, (struct sockaddr *)&address, sizeof address) != 0 ||
        listen(listener, 4) != 0)
        return -1;
    return listener;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: libmodbus-tcp-server PORT\n");
        return 2;
    }
    modbus_t *context = modbus_new_tcp("127.0.0.1", atoi(argv[1]));
    modbus_mapping_t *map = modbus_mapping_new(Coils, 0, Registers, 0);
    if (!context || !map)
        return 1;
    for (int n = 0; n < Registers; ++n)
        map->tab_registers[n] = (uint16_t)((n * 7 + 1) & 0xFFFF);
    for (int n = 0; n < Coils; ++n)
        map->tab_bits[n] = n % 3 == 0;
    int listener = ListenOn(atoi(argv[1]));
    if (listener < 0) {
        fprintf(stderr, "libmodbus-tcp-server: cannot listen: %s\n", strerror(errno));
        return 1;
    }
    printf("TCP 127.0.0.1:%d\nREADY\n", BoundPort(listener));
    fflush(stdout);
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (;;) {
        int client = accept(listener, NULL, NULL);
        if (client < 0)
            continue;
        modbus_set_socket(context, client);
        for (;;) {
            int length = modbus_receive(context, query);
            if (length < 0)
                break;
            if (length > 0)
                modbus_reply(context, query, length, map);
        }
        close(client);
    }
}
