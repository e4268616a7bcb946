// Run-time binding of the product library's exports by their names.
#include "product_library.h"

#include "host_os.h"
#include "run_time_library.h"

namespace qvx::tools {
namespace {

// Fills a ProductLibrary with function pointers at run time. LoadProductLibrary first loads the
// board-access library, then the product library, and then looks up the exports: a few optional
// ones, whose absence is accepted, and the required ones through Bind, which puts the missing name
// into the error text. Callers must test the optional pointers for null before use.
template <typename Function>
bool Bind(void* module, const char* name, Function& function, std::string& error) {
    if (loader::Bind(module, name, function)) return true;
    error = std::string("the library has no export ") + name;
    return false;
}

}  // namespace

bool LoadProductLibrary(ProductLibrary& library, std::string& error) {
    // The path is stored before anything can fail, and the load and its error text below both use
    // it.
    library.path = loader::BesideProgram(loader::kProductLibrary);
    if (!os::LoadBoardAccessLibrary(error)) return false;
    std::string reason;
    library.module = loader::LoadLibraryFile(library.path, reason);
    if (library.module == nullptr) {
        // The OS's text names the file it missed: the library itself or one it needs.
        error = "cannot load " + library.path + ": ";
        // When the loader's text names the board-access library, the message says so; otherwise a
        // reader would take the product library itself for the missing file.
        if (reason.find(loader::kBoardAccessLibrary) != std::string::npos) {
            error += std::string("it needs the board-access library ") +
                     loader::kBoardAccessLibrary + ", which cannot be loaded: ";
        }
        error += reason;
        return false;
    }
    void* const m = library.module;
    // The results of these three lookups are ignored on purpose: older libraries lack the exports,
    // and the load must still succeed with them.
    loader::Bind(m, "QVX_Get_Status", library.GetStatus);
    loader::Bind(m, "QVX_Set_Run_Property", library.SetRunProperty);
    loader::Bind(m, "QVX_Set_Run_Description", library.SetRunDescription);
    // The chain stops at the first export that is missing, so error names that one and the later
    // pointers are not looked up. After false the structure is only partly filled and its
    // functions must not be relied on.
    return Bind(m, "QVX_FindBoards", library.FindBoards, error) &&
           Bind(m, "QVX_Get_Handle", library.GetHandle, error) &&
           Bind(m, "QVX_Close_Handle", library.CloseHandle, error) &&
           Bind(m, "QVX_Read_Local32", library.ReadLocal32, error) &&
           Bind(m, "QVX_Write_Local32", library.WriteLocal32, error) &&
           Bind(m, "QVX_Initialize", library.Initialize, error) &&
           Bind(m, "QVX_Set_Input_Mode", library.SetInputMode, error) &&
           Bind(m, "QVX_Clear_Input_Buffer", library.ClearInputBuffer, error) &&
           Bind(m, "QVX_Clear_Output_Buffer", library.ClearOutputBuffer, error) &&
           Bind(m, "QVX_Set_Active_Channels", library.SetActiveChannels, error) &&
           Bind(m, "QVX_Autocal", library.Autocal, error) &&
           Bind(m, "QVX_DisableInterrupt", library.DisableInterrupt, error) &&
           Bind(m, "QVX_CheckInterruptStatus", library.CheckInterruptStatus, error) &&
           Bind(m, "QVX_Open_DMA_Channel", library.OpenDmaChannel, error) &&
           Bind(m, "QVX_Close_DMA_Channel", library.CloseDmaChannel, error) &&
           Bind(m, "QVX_Setup_Interrupts", library.SetupInterrupts, error) &&
           Bind(m, "QVX_Wait_And_Transfer", library.WaitAndTransfer, error) &&
           Bind(m, "QVX_Open_Log_File", library.OpenLogFile, error) &&
           Bind(m, "QVX_Close_Log_File", library.CloseLogFile, error);
}

}  // namespace qvx::tools
