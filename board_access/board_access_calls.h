/* The twelve functions of the board-access library ZRebApi.dll, written once. Every place that
 * needs the boundary (the prototypes, the call numbering of the simulator and of the trace, the
 * name tables, the parameter decoders, the tracer's forwarding table and the .def files) is
 * derived from this table. Plain C preprocessor, so the simulator's C control header can number
 * the calls from it as well.
 *
 * ZREB_BOARD_ACCESS_CALLS(X) calls X(id, Call, ExportName, SHORT_NAME, (parameters...)) once per
 * function, in the order of the ids 0, 1, 2 ... Each parameter is one of
 *   (VALUE, type, name, Role)     an integer passed by value; Role says what it means
 *   (RECORD, type, name, Record)  a pointer to a record of the boundary, traced before and after
 *   (BUFFER, type, name, Buffer)  a pointer to the caller's bytes (the BAR buffer)
 * where name is the parameter's name as the trace tool shows it. The build reads the rows'
 * first line for the .def files (cmake/QvxBoardAccessDef.cmake): keep id, Call, ExportName
 * and SHORT_NAME on the line of X. */
#ifndef ZREB_BOARD_ACCESS_CALLS_H
#define ZREB_BOARD_ACCESS_CALLS_H

/* clang-format off */
#define ZREB_BOARD_ACCESS_CALLS(X)                                                               \
    X(0, DeviceFind, PlxPci_DeviceFind, DEVICE_FIND,                                             \
      ((RECORD, DeviceKey, key, Key), (VALUE, uint32_t, index, Index)))                          \
    X(1, DeviceOpen, PlxPci_DeviceOpen, DEVICE_OPEN,                                             \
      ((RECORD, DeviceKey, key, Key), (RECORD, DeviceObject, device, Device)))                   \
    X(2, DeviceClose, PlxPci_DeviceClose, DEVICE_CLOSE,                                          \
      ((RECORD, DeviceObject, device, Device)))                                                  \
    X(3, BarSpaceRead, PlxPci_PciBarSpaceRead, BAR_READ,                                         \
      ((RECORD, DeviceObject, device, Device), (VALUE, uint32_t, bar, Space),                    \
       (VALUE, uint32_t, offset, Offset), (BUFFER, void, buffer, Buffer),                        \
       (VALUE, uint32_t, bytes, ByteCount), (VALUE, uint32_t, access, AccessCode),               \
       (VALUE, uint32_t, flag, FinalFlag)))                                                      \
    X(4, BarSpaceWrite, PlxPci_PciBarSpaceWrite, BAR_WRITE,                                      \
      ((RECORD, DeviceObject, device, Device), (VALUE, uint32_t, bar, Space),                    \
       (VALUE, uint32_t, offset, Offset), (BUFFER, void, buffer, Buffer),                        \
       (VALUE, uint32_t, bytes, ByteCount), (VALUE, uint32_t, access, AccessCode),               \
       (VALUE, uint32_t, flag, FinalFlag)))                                                      \
    X(5, InterruptEnable, PlxPci_InterruptEnable, INTERRUPT_ENABLE,                              \
      ((RECORD, DeviceObject, device, Device), (RECORD, InterruptSelection, selection, Selection))) \
    X(6, InterruptDisable, PlxPci_InterruptDisable, INTERRUPT_DISABLE,                           \
      ((RECORD, DeviceObject, device, Device), (RECORD, InterruptSelection, selection, Selection))) \
    X(7, RegisterForNotification, ZR_RegisterForNotification, REGISTER_NOTIFICATION,             \
      ((RECORD, DeviceObject, device, Device), (RECORD, InterruptSelection, selection, Selection), \
       (RECORD, NotifyObject, notify, Notify)))                                                  \
    X(8, CancelNotification, ZR_CancelNotification, CANCEL_NOTIFICATION,                         \
      ((RECORD, DeviceObject, device, Device), (RECORD, NotifyObject, notify, Notify)))          \
    X(9, DmaChannelOpen, PlxPci_DmaChannelOpen, DMA_CHANNEL_OPEN,                                \
      ((RECORD, DeviceObject, device, Device), (VALUE, uint32_t, channel, Channel),              \
       (RECORD, DmaChannelProperties, properties, Properties)))                                  \
    X(10, DmaTransferUserBuffer, PlxPci_DmaTransferUserBuffer, DMA_TRANSFER,                     \
      ((RECORD, DeviceObject, device, Device), (VALUE, uint32_t, channel, Channel),              \
       (RECORD, DmaTransferDescriptor, descriptor, Descriptor),                                  \
       (VALUE, uint64_t, timeout_ms, Timeout)))                                                  \
    X(11, DmaChannelClose, PlxPci_DmaChannelClose, DMA_CHANNEL_CLOSE,                            \
      ((RECORD, DeviceObject, device, Device), (VALUE, uint32_t, channel, Channel)))
/* clang-format on */

/* ZREB_EACH_PARAMETER(M, parameters): M(kind, type, name, detail) for each parameter of a row,
 * separated by commas. */
#define ZREB_JOIN(a, b) ZREB_JOIN_(a, b)
#define ZREB_JOIN_(a, b) a##b
#define ZREB_UNPAREN(...) __VA_ARGS__
#define ZREB_COUNT_(_1, _2, _3, _4, _5, _6, _7, _8, count, ...) count
#define ZREB_COUNT(...) ZREB_COUNT_(__VA_ARGS__, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define ZREB_EACH_1(M, p) M p
#define ZREB_EACH_2(M, p, ...) M p, ZREB_EACH_1(M, __VA_ARGS__)
#define ZREB_EACH_3(M, p, ...) M p, ZREB_EACH_2(M, __VA_ARGS__)
#define ZREB_EACH_4(M, p, ...) M p, ZREB_EACH_3(M, __VA_ARGS__)
#define ZREB_EACH_5(M, p, ...) M p, ZREB_EACH_4(M, __VA_ARGS__)
#define ZREB_EACH_6(M, p, ...) M p, ZREB_EACH_5(M, __VA_ARGS__)
#define ZREB_EACH_7(M, p, ...) M p, ZREB_EACH_6(M, __VA_ARGS__)
#define ZREB_EACH_8(M, p, ...) M p, ZREB_EACH_7(M, __VA_ARGS__)
#define ZREB_EACH_(M, ...) ZREB_JOIN(ZREB_EACH_, ZREB_COUNT(__VA_ARGS__))(M, __VA_ARGS__)
#define ZREB_EACH_PARAMETER(M, parameters) ZREB_EACH_(M, ZREB_UNPAREN parameters)
#define ZREB_PARAMETER_COUNT(parameters) ZREB_COUNT(ZREB_UNPAREN parameters)

/* A parameter as declared in C: "type name" or "type* name". */
#define ZREB_DECLARE_VALUE(type, name) type name
#define ZREB_DECLARE_RECORD(type, name) type* name
#define ZREB_DECLARE_BUFFER(type, name) type* name
#define ZREB_DECLARE_PARAMETER(kind, type, name, detail) ZREB_JOIN(ZREB_DECLARE_, kind)(type, name)
/* A parameter as passed on: its name. */
#define ZREB_PASS_PARAMETER(kind, type, name, detail) name

/* The one numbering of the calls: fault injection, call counts and the call log of the
 * simulator, and the function field of a trace's call record. */
#define ZREB_FUNCTION_ENUMERATOR(id, call, api, shortName, parameters) ZREB_##shortName = id,
typedef enum ZrebFunction {
    ZREB_BOARD_ACCESS_CALLS(ZREB_FUNCTION_ENUMERATOR) ZREB_FUNCTION_COUNT
} ZrebFunction;
#undef ZREB_FUNCTION_ENUMERATOR

#endif /* ZREB_BOARD_ACCESS_CALLS_H */
