// The records a call record carries before and after the call, held as plain data: the
// tracer fills them on the calling thread, the encoder writes them, the reader fills them.
#pragma once

#include <cstdint>

#include "board_access.h"
#include "trace_format.h"

namespace qvx::trace {

// Where a fixed-size section lives in CallSections.
struct SectionField {
    void* bytes = nullptr;  // null: the section has no fixed field (BAR data, DMA words)
    uint32_t size = 0;
    const void* before = nullptr;  // for an "after" section: its "before" twin
};

struct CallSections {
    uint32_t present = 0;  // bit (1 << SectionKind) for each section carried

    DeviceKey keyBefore{}, keyAfter{};
    DeviceObject deviceBefore{}, deviceAfter{};
    InterruptSelection selectionBefore{}, selectionAfter{};
    NotifyObject notifyBefore{}, notifyAfter{};
    DmaChannelProperties propertiesBefore{}, propertiesAfter{};
    DmaTransferDescriptor descriptorBefore{}, descriptorAfter{};
    uint8_t barData[kBarDataLimit]{};
    uint32_t barDataBytes = 0;
    bool barDataTruncated = false;
    DmaSummary dmaSummary{};  // kDmaSummary

    bool Has(SectionKind kind) const {
        return (present & (1u << static_cast<unsigned>(kind))) != 0;
    }
    void Mark(SectionKind kind) { present |= 1u << static_cast<unsigned>(kind); }

    SectionField Field(SectionKind kind) {
        switch (kind) {
            case SectionKind::kKeyBefore:
                return {&keyBefore, 60, nullptr};
            case SectionKind::kKeyAfter:
                return {&keyAfter, 60, &keyBefore};
            case SectionKind::kDeviceBefore:
                return {&deviceBefore, 392, nullptr};
            case SectionKind::kDeviceAfter:
                return {&deviceAfter, 392, &deviceBefore};
            case SectionKind::kSelectionBefore:
                return {&selectionBefore, 12, nullptr};
            case SectionKind::kSelectionAfter:
                return {&selectionAfter, 12, &selectionBefore};
            case SectionKind::kNotifyBefore:
                return {&notifyBefore, 24, nullptr};
            case SectionKind::kNotifyAfter:
                return {&notifyAfter, 24, &notifyBefore};
            case SectionKind::kPropertiesBefore:
                return {&propertiesBefore, 4, nullptr};
            case SectionKind::kPropertiesAfter:
                return {&propertiesAfter, 4, &propertiesBefore};
            case SectionKind::kDescriptorBefore:
                return {&descriptorBefore, 24, nullptr};
            case SectionKind::kDescriptorAfter:
                return {&descriptorAfter, 24, &descriptorBefore};
            case SectionKind::kDmaSummary:
                return {&dmaSummary, sizeof(DmaSummary), nullptr};
            default:
                return {};
        }
    }
    SectionField Field(SectionKind kind) const {
        return const_cast<CallSections*>(this)->Field(kind);
    }
};

}  // namespace qvx::trace
