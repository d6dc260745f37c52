/* The least a GDBus service can do to answer GetNetworks: own a name on the
 * system bus, export one object with one method, and return a fixed "ay"
 * value read from a file at start. The Wi-Fi service is measured against it:
 * what the service costs beyond this is the cost of its own code.
 *
 * Usage: kest_bare_wifi_service BUS_NAME BYTES_FILE
 * Ends on SIGTERM or SIGINT, or when it loses the name. */
#include <gio/gio.h>
#include <glib-unix.h>

#include <stdio.h>

/* The introspection holds exactly one interface, which OnBusAcquired exports as interfaces[0]; its
   single method takes no arguments and returns one byte array. */
static const char kIntrospection[] =
    "<node>"
    "  <interface name='com.kestrova.wifi.Wifi'>"
    "    <method name='GetNetworks'>"
    "      <arg type='ay' name='networks' direction='out'/>"
    "    </method>"
    "  </interface>"
    "</node>";

static const char kObjectPath[] = "/com/kestrova/wifi/v1";

/* State handed as user_data to every callback: the loop that callbacks quit, the parsed
   introspection, the file's bytes returned by each call, and the registration id, which stays 0
   when export fails. */
typedef struct {
    GMainLoop *loop;
    GDBusNodeInfo *node;
    GBytes *networks;
    guint registration;
} Service;

static void HandleMethodCall(GDBusConnection *connection, const gchar *sender, const gchar *object_path,
                             const gchar *interface_name, const gchar *method_name, GVariant *parameters,
                             GDBusMethodInvocation *invocation, gpointer user_data) {
    Service *service = user_data;
    (void)connection;
    (void)sender;
    (void)object_path;
    (void)interface_name;
    (void)parameters;
    if (g_strcmp0(method_name, "GetNetworks") == 0) {
        /* Each call wraps the same GBytes read at start, so answering needs no file read; the
           floating variant is taken by the one-element tuple, which return_value consumes. */
        GVariant *bytes = g_variant_new_from_bytes(G_VARIANT_TYPE_BYTESTRING, service->networks, TRUE);
        g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&bytes, 1));
        return;
    }
    /* Any other method name on the object gets the standard UnknownMethod error. */
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "No such method: %s", method_name);
}

/* Only method calls are handled; the property getter and setter stay NULL because the interface
   declares no properties. */
static const GDBusInterfaceVTable kVTable = {HandleMethodCall, NULL, NULL, {0}};

static void OnBusAcquired(GDBusConnection *connection, const gchar *name, gpointer user_data) {
    Service *service = user_data;
    GError *error = NULL;
    (void)name;
    /* Export happens once the connection is ready, before the name is acquired, so the object is
       in place by the time clients can reach the name. */
    service->registration = g_dbus_connection_register_object(connection, kObjectPath, service->node->interfaces[0],
                                                              &kVTable, service, NULL, &error);
    if (service->registration == 0) {
        fprintf(stderr, "cannot export %s: %s\n", kObjectPath, error->message);
        g_error_free(error);
        g_main_loop_quit(service->loop);
    }
}

/* GDBus calls this when the name could not be owned, when it is taken away later, and when no bus
   connection could be made; each case ends the loop. */
static void OnNameLost(GDBusConnection *connection, const gchar *name, gpointer user_data) {
    Service *service = user_data;
    (void)connection;
    fprintf(stderr, "lost or could not own %s\n", name);
    g_main_loop_quit(service->loop);
}

static gboolean OnSignal(gpointer user_data) {
    Service *service = user_data;
    g_main_loop_quit(service->loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    Service service = {0};
    GError *error = NULL;
    gchar *contents = NULL;
    gsize length = 0;
    guint owner;

    if (argc != 3) {
        fprintf(stderr, "usage: %s BUS_NAME BYTES_FILE\n", argv[0]);
        return 2;
    }
    if (!g_file_get_contents(argv[2], &contents, &length, &error)) {
        fprintf(stderr, "cannot read %s: %s\n", argv[2], error->message);
        g_error_free(error);
        return 1;
    }
    /* The GBytes takes ownership of the buffer g_file_get_contents allocated; the unref at the end
       of main releases it. */
    service.networks = g_bytes_new_take(contents, length);
    service.node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (service.node == NULL) {
        fprintf(stderr, "bad introspection data: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    service.loop = g_main_loop_new(NULL, FALSE);
    g_unix_signal_add(SIGTERM, OnSignal, &service);
    g_unix_signal_add(SIGINT, OnSignal, &service);
    /* The name is asked for with no flags, so there is no replacing and no queueing: if another
       process already owns it, OnNameLost ends the run. */
    owner = g_bus_own_name(G_BUS_TYPE_SYSTEM, argv[1], G_BUS_NAME_OWNER_FLAGS_NONE, OnBusAcquired, NULL, OnNameLost,
                           &service, NULL);
    g_main_loop_run(service.loop);
    g_bus_unown_name(owner);
    g_main_loop_unref(service.loop);
    g_dbus_node_info_unref(service.node);
    g_bytes_unref(service.networks);
    return 0;
}
