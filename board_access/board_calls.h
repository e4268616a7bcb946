// The call table of board_access_calls.h as C++ data: each call's number, names and parameters,
// and each parameter's kind (a value and what it means, a record and its type, the buffer).
// What the trace tool prints, what the replay compares and what a person may name in a settings
// file or an option all come from here.
#pragma once

#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

#include "board_access.h"

namespace zreb {

inline constexpr uint32_t kFunctionCount = ZREB_FUNCTION_COUNT;
// No call takes more parameters than this.
inline constexpr uint32_t kMostParameters = 8;

enum class ParameterKind : uint8_t { kValue, kRecord, kBuffer };

// The records of the boundary that calls take by pointer. The trace keeps each before and after
// the call (see its section kinds).
enum class BoardRecord : uint8_t { kKey, kDevice, kSelection, kNotify, kProperties, kDescriptor };
inline constexpr uint32_t kBoardRecordCount = 6;

// What an integer parameter means.
enum class ValueRole : uint8_t {
    kIndex,
    kSpace,
    kOffset,
    kByteCount,
    kAccessCode,
    kFinalFlag,
    kChannel,
    kTimeout,
};

struct CallParameter {
    const char* name;  // as the trace tool shows it
    ParameterKind kind;
    BoardRecord record;  // kRecord
    ValueRole role;      // kValue
};

struct BoardCallInfo {
    ZrebFunction function;
    const char* name;       // the export's name
    const char* shortName;  // as in the SIM_ numbering, without the prefix
    uint32_t parameterCount;
    CallParameter parameters[kMostParameters];
};

#define ZREB_CALL_PARAMETER_VALUE(name, detail) \
    CallParameter { #name, ParameterKind::kValue, BoardRecord::kKey, ValueRole::k##detail }
#define ZREB_CALL_PARAMETER_RECORD(name, detail) \
    CallParameter { #name, ParameterKind::kRecord, BoardRecord::k##detail, ValueRole::kIndex }
#define ZREB_CALL_PARAMETER_BUFFER(name, detail) \
    CallParameter { #name, ParameterKind::kBuffer, BoardRecord::kKey, ValueRole::kIndex }
#define ZREB_CALL_PARAMETER(kind, type, name, detail) \
    ZREB_JOIN(ZREB_CALL_PARAMETER_, kind)(name, detail)
#define ZREB_CALL_ROW(id, call, api, shortName, parameters) \
    BoardCallInfo{ZREB_##shortName,                         \
                  #api,                                     \
                  #shortName,                               \
                  ZREB_PARAMETER_COUNT(parameters),         \
                  {ZREB_EACH_PARAMETER(ZREB_CALL_PARAMETER, parameters)}},
inline constexpr BoardCallInfo kBoardCalls[kFunctionCount] = {
    ZREB_BOARD_ACCESS_CALLS(ZREB_CALL_ROW)};
#undef ZREB_CALL_ROW
#undef ZREB_CALL_PARAMETER
#undef ZREB_CALL_PARAMETER_VALUE
#undef ZREB_CALL_PARAMETER_RECORD
#undef ZREB_CALL_PARAMETER_BUFFER

// The rows come in the order of their ids, so a function's number is its row.
constexpr bool RowsInOrder() {
    for (uint32_t i = 0; i < kFunctionCount; ++i) {
        if (static_cast<uint32_t>(kBoardCalls[i].function) != i) return false;
    }
    return true;
}
static_assert(RowsInOrder(), "the call table's ids must be 0, 1, 2 ... in order");

constexpr bool IsBoardFunction(uint64_t number) { return number < kFunctionCount; }
// The function of a number known to be one (IsBoardFunction).
constexpr ZrebFunction FunctionOfNumber(uint64_t number) {
    return kBoardCalls[IsBoardFunction(number) ? number : 0].function;
}
constexpr const BoardCallInfo& CallOf(ZrebFunction function) {
    return kBoardCalls[static_cast<uint32_t>(function)];
}
constexpr const char* CallName(ZrebFunction function) { return CallOf(function).name; }

// How a record or a value is named in a message: "device object", "byte count".
constexpr const char* RecordLabel(BoardRecord record) {
    constexpr const char* kLabels[kBoardRecordCount] = {
        "key", "device object", "selection", "notify object", "properties", "descriptor"};
    return kLabels[static_cast<uint32_t>(record)];
}
constexpr const char* RoleLabel(ValueRole role) {
    constexpr const char* kLabels[] = {"index",       "space",      "offset",  "byte count",
                                       "access code", "final flag", "channel", "time-out"};
    return kLabels[static_cast<uint32_t>(role)];
}

// The place of a function's parameter of that record or role; -1 when it takes none.
constexpr int32_t PlaceOfRecord(ZrebFunction function, BoardRecord record) {
    const BoardCallInfo& call = CallOf(function);
    for (uint32_t i = 0; i < call.parameterCount; ++i) {
        if (call.parameters[i].kind == ParameterKind::kRecord &&
            call.parameters[i].record == record)
            return static_cast<int32_t>(i);
    }
    return -1;
}
constexpr int32_t PlaceOfRole(ZrebFunction function, ValueRole role) {
    const BoardCallInfo& call = CallOf(function);
    for (uint32_t i = 0; i < call.parameterCount; ++i) {
        if (call.parameters[i].kind == ParameterKind::kValue && call.parameters[i].role == role)
            return static_cast<int32_t>(i);
    }
    return -1;
}
constexpr int32_t PlaceOfBuffer(ZrebFunction function) {
    const BoardCallInfo& call = CallOf(function);
    for (uint32_t i = 0; i < call.parameterCount; ++i) {
        if (call.parameters[i].kind == ParameterKind::kBuffer) return static_cast<int32_t>(i);
    }
    return -1;
}

inline bool SameLettersIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// A function by its short or its export name, letter case ignored.
inline std::optional<ZrebFunction> FunctionByName(std::string_view name) {
    for (const BoardCallInfo& call : kBoardCalls) {
        if (SameLettersIgnoringCase(name, call.shortName) ||
            SameLettersIgnoringCase(name, call.name)) {
            return call.function;
        }
    }
    return std::nullopt;
}

// One call's arguments by their place in its export, as a trace's call record keeps them:
// addresses as their value, integers zero-extended, unused places zero. What each place holds
// the call table says; the accessors find a parameter by its record or its meaning.
struct CallArguments {
    ZrebFunction function = ZREB_DEVICE_FIND;
    uint64_t args[kMostParameters] = {};

    template <typename... Arguments>
    static CallArguments Of(ZrebFunction function, Arguments... arguments) {
        CallArguments call;
        call.function = function;
        uint32_t place = 0;
        ((call.args[place++] = Raw(arguments)), ...);
        return call;
    }

    // 0 when the function takes no such value.
    uint64_t Value(ValueRole role) const {
        const int32_t place = PlaceOfRole(function, role);
        return place < 0 ? 0 : args[place];
    }
    uint32_t Value32(ValueRole role) const { return static_cast<uint32_t>(Value(role)); }
    // Null when the function takes no such record, or the caller passed null.
    template <typename Record>
    Record* Pointer(BoardRecord record) const {
        return AddressAt<Record>(PlaceOfRecord(function, record));
    }
    void* Buffer() const { return AddressAt<void>(PlaceOfBuffer(function)); }
    // Whether the function takes that record and the caller passed it.
    bool Passed(BoardRecord record) const {
        const int32_t place = PlaceOfRecord(function, record);
        return place >= 0 && args[place] != 0;
    }

    DeviceKey* Key() const { return Pointer<DeviceKey>(BoardRecord::kKey); }
    DeviceObject* Object() const { return Pointer<DeviceObject>(BoardRecord::kDevice); }
    InterruptSelection* Selection() const {
        return Pointer<InterruptSelection>(BoardRecord::kSelection);
    }
    NotifyObject* Notify() const { return Pointer<NotifyObject>(BoardRecord::kNotify); }
    DmaChannelProperties* Properties() const {
        return Pointer<DmaChannelProperties>(BoardRecord::kProperties);
    }
    DmaTransferDescriptor* Descriptor() const {
        return Pointer<DmaTransferDescriptor>(BoardRecord::kDescriptor);
    }
    uint32_t DeviceIndex() const { return Value32(ValueRole::kIndex); }
    uint32_t Space() const { return Value32(ValueRole::kSpace); }
    uint32_t Offset() const { return Value32(ValueRole::kOffset); }
    uint32_t ByteCount() const { return Value32(ValueRole::kByteCount); }
    uint32_t AccessCode() const { return Value32(ValueRole::kAccessCode); }
    uint32_t FinalFlag() const { return Value32(ValueRole::kFinalFlag); }
    uint32_t Channel() const { return Value32(ValueRole::kChannel); }
    uint64_t TimeoutMs() const { return Value(ValueRole::kTimeout); }

  private:
    template <typename T>
    static uint64_t Raw(T* pointer) {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
    }
    template <typename T>
    static uint64_t Raw(T value) {
        return static_cast<uint64_t>(value);
    }
    template <typename T>
    T* AddressAt(int32_t place) const {
        return place < 0 ? nullptr : reinterpret_cast<T*>(static_cast<uintptr_t>(args[place]));
    }
};

// A call's C type, for a function pointer bound by name: CallSignature<F>::Pointer.
template <ZrebFunction function>
struct CallSignature;
#define ZREB_CALL_SIGNATURE(id, call, api, shortName, parameters) \
    template <>                                                   \
    struct CallSignature<ZREB_##shortName> {                      \
        using Pointer = decltype(&::api);                         \
    };
ZREB_BOARD_ACCESS_CALLS(ZREB_CALL_SIGNATURE)
#undef ZREB_CALL_SIGNATURE

}  // namespace zreb
