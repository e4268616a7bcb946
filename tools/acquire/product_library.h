// The product library's exports, looked up by name at run time as a LabVIEW host does.
#pragma once

#include <cstdint>
#include <string>

#include "qvx_tarnel.h"

namespace qvx::tools {

struct ProductLibrary {
    decltype(&QVX_FindBoards) FindBoards = nullptr;
    decltype(&QVX_Get_Handle) GetHandle = nullptr;
    decltype(&QVX_Close_Handle) CloseHandle = nullptr;
    decltype(&QVX_Read_Local32) ReadLocal32 = nullptr;
    decltype(&QVX_Write_Local32) WriteLocal32 = nullptr;
    decltype(&QVX_Initialize) Initialize = nullptr;
    decltype(&QVX_Set_Input_Mode) SetInputMode = nullptr;
    decltype(&QVX_Clear_Input_Buffer) ClearInputBuffer = nullptr;
    decltype(&QVX_Clear_Output_Buffer) ClearOutputBuffer = nullptr;
    decltype(&QVX_Set_Active_Channels) SetActiveChannels = nullptr;
    decltype(&QVX_Autocal) Autocal = nullptr;
    decltype(&QVX_DisableInterrupt) DisableInterrupt = nullptr;
    decltype(&QVX_CheckInterruptStatus) CheckInterruptStatus = nullptr;
    decltype(&QVX_Open_DMA_Channel) OpenDmaChannel = nullptr;
    decltype(&QVX_Close_DMA_Channel) CloseDmaChannel = nullptr;
    decltype(&QVX_Setup_Interrupts) SetupInterrupts = nullptr;
    decltype(&QVX_Wait_And_Transfer) WaitAndTransfer = nullptr;
    decltype(&QVX_Open_Log_File) OpenLogFile = nullptr;
    decltype(&QVX_Close_Log_File) CloseLogFile = nullptr;

    // Present from library version 1.1 on; null when the loaded library lacks it.
    int32_t (*GetStatus)(uint64_t* values, int32_t count) = nullptr;
    // From version 1.2 on, with the run description the library writes; null before.
    int32_t(QVX_CALL* SetRunProperty)(const char* name, const char* value,
                                      ErrorCluster* error) = nullptr;
    int32_t(QVX_CALL* SetRunDescription)(int32_t enabled, ErrorCluster* error) = nullptr;

    void* module = nullptr;
    std::string path;
};

// Loads the product library and every export the acquisition calls. False with a reason
// (the library or the first missing export) when that fails.
bool LoadProductLibrary(ProductLibrary& library, std::string& error);

}  // namespace qvx::tools
