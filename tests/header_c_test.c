/* The public header compiled as plain C: the packed ErrorCluster's layout as a C caller sees
 * it and, where the tests are built, one report of the library read back through it. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "qvx_tarnel.h"

#if defined(QVX_HEADER_C_TEST_RUNS)
#include "lvrt_standin.h"
#endif

/* LabVIEW lays the cluster out with no gaps: status, code, source handle. */
_Static_assert(offsetof(ErrorCluster, status) == 0, "status opens the cluster");
_Static_assert(offsetof(ErrorCluster, code) == 1, "code follows status without a gap");
_Static_assert(offsetof(ErrorCluster, source) == 5, "source follows code without a gap");
_Static_assert(sizeof(ErrorCluster) == 5 + sizeof(QvxStringHandle), "no padding after source");
_Static_assert(sizeof(void*) != 4 || sizeof(ErrorCluster) == 9, "9 bytes on a 32-bit host");
_Static_assert(offsetof(QvxString, str) == 4, "the text follows its 32-bit count");
_Static_assert(offsetof(NotifyObject, eventHandle) == 16, "the event handle at byte 16");
_Static_assert(sizeof(NotifyObject) == 24, "the notification record is 24 bytes");

#if defined(QVX_HEADER_C_TEST_RUNS)

/* A board number the library refuses fills the cluster: read back through C's view of it. */
static int RefusedBoardIsReported(void) {
    static const char kExpected[] = "Invalid Board Number ";
    ErrorCluster error;
    memset(&error, 0, sizeof error);
    QVX_Close_Handle(0, &error);
    QvxStringHandle source = error.source;
    int32_t code = error.code;
    int right = error.status == 1 && code == 518 && source != NULL && *source != NULL &&
                (*source)->cnt == (int32_t)(sizeof kExpected - 1) &&
                memcmp((*source)->str, kExpected, sizeof kExpected - 1) == 0;
    if (!right) {
        fprintf(stderr, "board 0: status %d, code %d, text of %d bytes; expected 1, 518, \"%s\"\n",
                (int)error.status, (int)code,
                source != NULL && *source != NULL ? (int)(*source)->cnt : -1, kExpected);
    }
    if (source != NULL) DSDisposeHandle(source);
    return right;
}

/* A status value's name by the public enum, into a buffer of the documented size. */
static int StatusNameIsGiven(void) {
    char name[QVX_STATUS_NAME_SIZE];
    ErrorCluster error;
    memset(&error, 0, sizeof error);
    memset(name, 'x', sizeof name);
    int32_t result =
        QVX_Get_Status_Name(QVX_STATUS_WORDS_WRITTEN, name, (int32_t)sizeof name, &error);
    int right = result == 512 && error.status == 0 && strcmp(name, "words_written") == 0;
    if (!right) {
        fprintf(stderr, "status name %d: result %d, status %d, name \"%.*s\"\n",
                (int)QVX_STATUS_WORDS_WRITTEN, (int)result, (int)error.status, (int)sizeof name - 1,
                name);
    }
    return right;
}

int main(void) { return RefusedBoardIsReported() && StatusNameIsGiven() ? 0 : 1; }

#else

/* Without the tests the header is only compiled. */
int main(void) { return 0; }

#endif
