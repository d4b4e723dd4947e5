/*
 * NorvikDevicePlugin.h: the plug-in interface of the Norvik interface service
 * for member card devices and police objects.
 *
 * A plug-in is a shared library (a .so file) that the service loads at start
 * when it runs as the member card interface (NorvikDoorLockd --mode member) or
 * as the police interface (--mode police). It exports one factory function
 * with C linkage; the factory makes the device and returns a table of
 * function pointers, which the service calls from then on.
 *
 * Principles:
 * - Plain C, no C++ types cross the boundary: any compiler that makes shared
 *   libraries for the platform can build a plug-in, and the service's own
 *   classes may change without a plug-in noticing.
 * - Versioned: the table starts with the interface version the plug-in was
 *   built for (NORVIK_DEVICE_INTERFACE_VERSION). The service refuses a table
 *   of another version, and a table in which any function pointer is NULL,
 *   naming the plug-in's file and what is wrong, and does not start.
 * - One call at a time: the service never calls the operations of one device
 *   from two threads at once, so a device need not lock anything itself.
 * - Texts are UTF-8, ended by a NUL byte. Texts the service passes in are
 *   valid during the call only. Texts a device hands out (the out arguments of
 *   ReadMemberCard, the fields of a guest) stay valid until the device's next
 *   operation is called; the service copies them before that. A NULL text
 *   reads as the empty text.
 * - Nothing may leave a function by a C++ exception or a longjmp.
 */
#ifndef NORVIK_DEVICE_PLUGIN_H
#define NORVIK_DEVICE_PLUGIN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface. It changes whenever a table, the host or a
 * guest changes their layout or meaning. */
#define NORVIK_DEVICE_INTERFACE_VERSION 1

/* What the service offers a plug-in while it makes its device. */
typedef struct NorvikDeviceHost {
    /* NORVIK_DEVICE_INTERFACE_VERSION of the service. */
    uint32_t InterfaceVersion;
    /* The service's folder (Option.ini, Client.mdb, the day's log), ending in
     * '/'. A device keeps its own files there unless it has a better place. */
    const char *DataDir;
    /* The folder the plug-in's file lies in, ending in '/'. */
    const char *PluginDir;
    /* Writes one line into the service's day log, time-stamped, as the
     * service's own lines are. May be called at any time from any thread,
     * also from inside the device's operations. */
    void (*WriteLog)(void *hostContext, const char *line);
    /* Says why the factory gives no device; the service names the text in its
     * message when it refuses to start. Factory only. */
    void (*ReportError)(void *hostContext, const char *message);
    void *HostContext;
} NorvikDeviceHost;

/* ---- Member card device (--mode member) -------------------------------- */

/* Channel: -1 for the hotel's own member card, 11 for the alliance card; any
 * other integer a request holds is passed on as it came. */
typedef struct NorvikMemberDevice {
    /* NORVIK_DEVICE_INTERFACE_VERSION the plug-in was built for. */
    uint32_t InterfaceVersion;
    /* Handed back as the first argument of every operation. */
    void *Context;
    /* Shows the device's own settings. The desktop program calls it after the
     * administrator password; a device without settings does nothing. */
    void (*ShowOptions)(void *context);
    /* Opens and closes the device by hand (the desktop program's test window);
     * non-zero when it worked. */
    int (*OpenDevice)(void *context);
    int (*CloseDevice)(void *context);
    /* Lets the reader beep (the test window). */
    void (*Beep)(void *context);
    /* Writes the member card cardNo onto the card on the reader; text2, text3
     * and text4 mean what the device makes of them (NULL for the empty text).
     * Non-zero when the card was written. */
    int (*WriteMemberCard)(void *context, const char *cardNo, const char *text2, const char *text3,
                           const char *text4, int32_t channel);
    /* Reads the card on the reader; readFlag (0 or 1) means what the device
     * makes of it. Sets every out text, also when it fails (NULL is taken as
     * the empty text). Non-zero when a card was read. */
    int (*ReadMemberCard)(void *context, int readFlag, const char **cardNo, const char **password,
                          const char **expireDate, const char **guestName, const char **score,
                          int32_t channel);
    /* Frees the device; the service calls it once, last, when it stops. */
    void (*Destroy)(void *context);
} NorvikMemberDevice;

/* The factory a member card plug-in exports, by this name:
 *   const NorvikMemberDevice *NorvikCreateMemberDevice(const NorvikDeviceHost *host);
 * Returns the device's table, which must stay valid until Destroy, or NULL
 * when no device can be made (say why through host->ReportError). */
typedef const NorvikMemberDevice *(*NorvikCreateMemberDeviceFn)(const NorvikDeviceHost *host);
#define NORVIK_CREATE_MEMBER_DEVICE "NorvikCreateMemberDevice"

/* ---- Police object (--mode police) ------------------------------------- */

/* One registered guest. GenderID holds a signed integer in decimal (the
 * service reports the salutation as GenderID + 1); a guest whose GenderID is
 * not one is not reported: the request gets no answer. */
typedef struct NorvikGuest {
    const char *RoomNo;
    const char *EnterTime;
    const char *IdCardNo;
    const char *Name;
    const char *Nationality;
    const char *GenderID;
    const char *CountryCode;
    const char *ProvinceCode;
    const char *Address;
    const char *Birthday;
} NorvikGuest;

typedef struct NorvikPoliceDevice {
    /* NORVIK_DEVICE_INTERFACE_VERSION the plug-in was built for. */
    uint32_t InterfaceVersion;
    /* Handed back as the first argument of every operation. */
    void *Context;
    /* Shows the object's own settings (desktop program, after the
     * administrator password). */
    void (*ShowOptions)(void *context);
    /* The guest to report to this request, or NULL when there is none. The
     * guest and its texts stay valid until the next operation. Which guest it
     * is, and whether the next request sees it again, is the object's
     * choice. */
    const NorvikGuest *(*GetGuest)(void *context);
    /* Frees the object; called once, last, when the service stops. */
    void (*Destroy)(void *context);
} NorvikPoliceDevice;

/* The factory a police plug-in exports, by this name:
 *   const NorvikPoliceDevice *NorvikCreatePoliceDevice(const NorvikDeviceHost *host);
 */
typedef const NorvikPoliceDevice *(*NorvikCreatePoliceDeviceFn)(const NorvikDeviceHost *host);
#define NORVIK_CREATE_POLICE_DEVICE "NorvikCreatePoliceDevice"

#ifdef __cplusplus
}
#endif

#endif /* NORVIK_DEVICE_PLUGIN_H */
