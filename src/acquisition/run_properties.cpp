// The run properties' table: 256 fixed slots in the order the names were first set.
#include "acquisition/run_properties.h"

#include <cstring>

namespace qvx::acquisition {
namespace {

// Keeps named strings in one fixed table. SetRunProperty checks both strings before it touches a
// slot, so a refused call leaves the table as it was. Slots hold copies, and the readers take them
// by index, in the order of first setting.
struct Property {
    char name[kMaxPropertyNameBytes + 1];
    char value[kMaxPropertyValueBytes + 1];
    std::size_t valueLength;
};

Property g_properties[kMaxRunProperties];
int32_t g_propertyCount = 0;

bool NameCharacter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// Looks at no more than one byte past the longest name, so an unterminated name is refused.
bool ValidName(const char* name) {
    if (name == nullptr) return false;
    const std::size_t length = strnlen(name, kMaxPropertyNameBytes + 1);
    // A 64-byte name measures 64 and passes; a longer one measures 65, whatever its real length.
    if (length == 0 || length > kMaxPropertyNameBytes) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (!NameCharacter(name[i])) return false;
    }
    return true;
}

}  // namespace

PropertyRefusal SetRunProperty(const char* name, const char* value) {
    if (!ValidName(name)) return PropertyRefusal::Name;
    if (value == nullptr) return PropertyRefusal::Value;
    const std::size_t length = strnlen(value, kMaxPropertyValueBytes + 1);
    if (length > kMaxPropertyValueBytes) return PropertyRefusal::Value;
    Property* slot = nullptr;
    for (int32_t i = 0; i < g_propertyCount && slot == nullptr; ++i) {
        if (std::strcmp(g_properties[i].name, name) == 0) slot = &g_properties[i];
    }
    if (slot == nullptr) {
        // Only a new name can meet a full table; with 256 names set, an existing one still takes a
        // new value.
        if (g_propertyCount == kMaxRunProperties) return PropertyRefusal::Full;
        slot = &g_properties[g_propertyCount++];
        std::strcpy(slot->name, name);
    }
    // The length leaves out the zero, which the next line adds; an empty value is accepted with
    // length 0.
    std::memcpy(slot->value, value, length);
    slot->value[length] = '\0';
    slot->valueLength = length;
    return PropertyRefusal::None;
}

int32_t RunPropertyCount() { return g_propertyCount; }
// The index is not checked: it must lie in 0 to RunPropertyCount() - 1.
const char* RunPropertyName(int32_t index) { return g_properties[index].name; }
const char* RunPropertyValue(int32_t index, std::size_t* length) {
    *length = g_properties[index].valueLength;
    return g_properties[index].value;
}
// The old strings stay in their slots, out of reach of the name search, until new names overwrite
// them.
void ClearRunProperties() { g_propertyCount = 0; }

}  // namespace qvx::acquisition
