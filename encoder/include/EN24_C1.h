/*
 * EN24_C1 - card encoder library.
 *
 * Principles:
 * - The caller opens the encoder's port with OpenPort, keeps the port
 *   handle, passes it to every card operation and closes it with ClosePort.
 *   The library remembers only which handles it handed out and has not yet
 *   closed: any other handle (standard input, output or error, another
 *   component's descriptor, a handle closed already) is never read, written
 *   or closed, and each export answers it at once as it answers a port that
 *   was never opened: ClosePort -82, Buzzer -85, every other call that takes
 *   a handle -86 (card builders after checking their arguments and writing
 *   the record text). Beyond that it keeps each calling thread's generator of
 *   filler bytes (check-out, limit and lock set-up cards), which starts
 *   afresh in every thread.
 * - The caller owns every buffer; the sizes each export needs are given below.
 *   Bytes handed back as text are upper-case hex, two characters per byte,
 *   then a zero byte.
 * - Every export returns a 32-bit signed result code and never throws.
 * - Calls block through the encoder's fixed waits (a card read takes at least
 *   0.4 s, a card write at least 2 s, a guest card with its read-back about
 *   2.8 s). Operations on one handle must not overlap: the caller serialises
 *   them.
 * - An argument out of range, and a null pointer where a buffer or text is
 *   expected, is refused with 0 before any port traffic.
 */
#ifndef EN24_C1_H
#define EN24_C1_H

#include <stdint.h>

/* EN24_API marks the exports. On Windows EN24_C1.def names them, so it is
   empty there; on Linux the library is built with hidden visibility. */
#if defined(EN24_C1_BUILDING) && !defined(_WIN32)
#define EN24_API __attribute__((visibility("default")))
#else
#define EN24_API
#endif

/* The calling convention: __stdcall on 32-bit Windows, as Windows programs
   declare the functions of such libraries; the platform's only one elsewhere.
   A program that looks the exports up by name (GetProcAddress) declares its
   function pointers with it too. */
#if defined(_WIN32) && !defined(_WIN64)
#define EN24_CALL __stdcall
#else
#define EN24_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes shared by all exports. */
enum {
    EN24_OK = 1,      /* success */
    EN24_REFUSED = 0, /* argument out of range, no card data, read-back mismatch, or GetRecord could
                         not open its port */
    EN24_ERR_OPEN = -80,   /* opening the port failed (no such port, or any failure but -81) */
    EN24_ERR_ACCESS = -81, /* opening the port failed: held by another program or no permission */
    EN24_ERR_CLOSE = -82,  /* closing the port failed */
    EN24_ERR_SET_STATE = -83, /* applying the line settings failed */
    EN24_ERR_GET_STATE = -84, /* reading the line settings failed */
    EN24_ERR_WRITE = -85,     /* writing to the port failed */
    EN24_ERR_READ = -86, /* reading from the port failed, or a reply or record block came short */
    EN24_ERR_NO_REPLY = -99, /* no sync byte from the encoder within 200 polls (about 2 s) */
    EN24_ERR_NO_CARD = -101, /* no card on the encoder before a write */
    EN24_TEST_VALUE = 2008   /* what test() returns */
};

/* ---- The link ---------------------------------------------------------- */

/* Opens COM<portNo> (1 to 8; any other low 16 bits give COM1) at baudRate,
   8N1, and holds it: opening it again, here or in another program, gives -81
   until ClosePort. COM<n> is the device named by the environment variable
   EN24_COM<n>, else /dev/ttyS<n-1> (on Windows \\.\COM<n>). Any baud rate
   above 0 that the serial driver can run at (460800, 921600 and other custom
   rates included); 0, a negative rate, or one the driver cannot make is -83.
   Returns the port handle (> 0), or -80, -81, -83, -84.

   On Linux EN24_COM<n> may instead name an encoder on a serial server on the
   network, driven with the same frames, waits and result codes:
     tcp://HOST:PORT      raw TCP; the server keeps the line settings it was
                          set up with (the encoder: 9600 8N1)
     rfc2217://HOST:PORT  telnet with the COM port option (RFC 2217): 8N1 at
                          baudRate is set on the server's line when opening
   HOST is a name, an IPv4 address or an IPv6 address in brackets. Opening
   waits at most 3 s for the name and the connection, then at most 2 s for
   an RFC 2217 server's answers. -80: the host name does not resolve, the
   connection is refused or not made in time, the path is malformed, or the
   server closes the connection while the line is set up; -84: the server
   does not take up the COM port option; -83: a baud rate not above 0, or
   the server does not confirm 8N1 at baudRate. Who may use the server's
   line is the server's business: -81 is never given. A connection that the
   server or the network closes fails the read or write that meets it (-86,
   -85) at once and every later one on the handle; a server that falls
   silent gives -99, as a silent encoder does. */
EN24_API int32_t EN24_CALL OpenPort(int32_t portNo, int32_t baudRate);
/* Returns 1, or -82 (also for a handle that is not open). */
EN24_API int32_t EN24_CALL ClosePort(int32_t handle);
/* Sounds the encoder's buzzer. Returns 1 as soon as the frame is written, or -85. */
EN24_API int32_t EN24_CALL Buzzer(int32_t handle);
/* Touches no port; returns 2008. */
EN24_API int32_t EN24_CALL test(void);
/* Writes the hex text of count bytes into text (2 * count + 1 bytes). Returns 1;
   0 with nothing written when text is null, count is negative, or bytes is
   null with a count above 0. */
EN24_API int32_t EN24_CALL hex_str(const unsigned char *bytes, char *text, int32_t count);

/* ---- Raw card I/O ------------------------------------------------------ */

/* Reads the card: the 20-byte reply as 40 hex characters (text: 41 bytes).
   1 means a reply came, not that a card was read. 1, -85, -86, -99. */
EN24_API int32_t EN24_CALL ReadCard(int32_t handle, char *readText);
/* As ReadCard with the card's serial: 24 bytes as 48 characters (49 bytes). */
EN24_API int32_t EN24_CALL ReadCardSN(int32_t handle, char *readText);
/* Writes a 12-byte card record without checking it. 1, -85; -86 when the
   port cannot be read at all (a device gone, a handle not open). */
EN24_API int32_t EN24_CALL WriteRFData(int32_t handle, const unsigned char *record);
/* Write-and-verify: read, write, read back, compare, beep.
   1, 0 (read-back differs), -101, or a code of ReadCard / WriteRFData. */
EN24_API int32_t EN24_CALL ReadAndWriteCard(int32_t handle, const unsigned char *record);
/* Write-and-verify of the erase record (12 bytes 0xFF). */
EN24_API int32_t EN24_CALL EraseCard(int32_t handle);
/* Reads and decodes the card (cardInfo: 63 bytes): positions 0 to 21 the
   decoded fields (kind digit, hotel id 5, building 1, floor 2, room 3, year,
   month, day, hour, minute 2 each), 22 on the read text and its zero byte.
   Returns the card number; 0 for no card data (only the read text written);
   or a negative code of ReadCard (cardInfo untouched). */
EN24_API int32_t EN24_CALL GetCardInfo(int32_t handle, char *cardInfo);
/* As GetCardInfo with ReadCardSN (cardInfo: 71 bytes). */
EN24_API int32_t EN24_CALL GetCardInfoSN(int32_t handle, char *cardInfo);

/* ---- Card builders -----------------------------------------------------
   Each checks its arguments (first refused: 0, recordText untouched, nothing
   sent), writes the record's 24 hex characters and a zero byte into
   recordText (25 bytes), then returns the result of write-and-verify.
   Hotel id 0 to 16382, card number 1 to 16777214. Texts are read by
   position: times YYMMDDhhmm, dates YYMMDD and hhmm texts two characters a
   field; lock numbers six characters (building 1, floor 2, room 3); the
   building text one, the building-and-floor text three. Each character counts
   as its code minus '0' (not checked to be a digit); only the numbers are
   range-checked. A text that ends (zero byte) inside a field is refused. */

EN24_API int32_t EN24_CALL GuestCard(int32_t handle, int32_t hotelId, int32_t cardNo,
                                     const char *lockNo, const char *checkOutTime,
                                     int32_t guestGeneration, int32_t lLock, char *recordText);
EN24_API int32_t EN24_CALL MasterCard(int32_t handle, int32_t hotelId, int32_t cardNo,
                                      char *recordText);
EN24_API int32_t EN24_CALL BuildingCard(int32_t handle, int32_t hotelId, int32_t cardNo,
                                        const char *building, const char *startTime,
                                        const char *endTime, const char *date, char *recordText);
EN24_API int32_t EN24_CALL FloorCard(int32_t handle, int32_t hotelId, int32_t cardNo,
                                     const char *buildingAndFloor, const char *startTime,
                                     const char *endTime, const char *date, char *recordText);
EN24_API int32_t EN24_CALL EmergencyCard(int32_t handle, int32_t hotelId, int32_t cardNo,
                                         char *recordText);
EN24_API int32_t EN24_CALL CheckOutCard(int32_t handle, int32_t hotelId, int32_t cardNo,
                                        char *recordText);
EN24_API int32_t EN24_CALL GroupCard(int32_t handle, int32_t hotelId, int32_t cardNo,
                                     int32_t groupNo, const char *startTime, const char *endTime,
                                     const char *date, char *recordText);
EN24_API int32_t EN24_CALL GroupCardSet(int32_t handle, int32_t hotelId, int32_t cardNo,
                                        int32_t groupSetType, int32_t groupNo, char *recordText);
EN24_API int32_t EN24_CALL LimitCard(int32_t handle, int32_t hotelId, int32_t cardNo,
                                     int32_t limitedCardNo, char *recordText);
EN24_API int32_t EN24_CALL TimeSetCard(int32_t handle, int32_t hotelId, int32_t cardNo,
                                       const char *time, char *recordText);
EN24_API int32_t EN24_CALL RoomSetCard(int32_t handle, int32_t hotelId, int32_t cardNo,
                                       const char *lockNo, char *recordText);
EN24_API int32_t EN24_CALL RecordCard(int32_t handle, int32_t hotelId, int32_t cardNo,
                                      char *recordText);
EN24_API int32_t EN24_CALL SealCard(int32_t handle, int32_t hotelId, int32_t cardNo,
                                    char *recordText);
EN24_API int32_t EN24_CALL SystemCard(int32_t handle, int32_t hotelId, int32_t cardNo,
                                      char *recordText);

/* ---- Record download ---------------------------------------------------- */

/* Opens COM<portNo> at 1200 baud by itself, requests the lock records and
   writes the 2048 bytes as 4096 hex characters (text: 4097 bytes).
   1, 0 (port could not be opened), -85, -86. Takes at least 38.4 s. */
EN24_API int32_t EN24_CALL GetRecord(int32_t portNo, char *text);

#ifdef __cplusplus
}
#endif

#endif /* EN24_C1_H */
