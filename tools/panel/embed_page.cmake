# Turns the panel's page into a C++ array at build time: cmake -DINPUT=page.html
# -DOUTPUT=panel_page.cpp -P embed_page.cmake. The program then reads no file to serve it.
file(READ ${INPUT} bytes HEX)
string(LENGTH "${bytes}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," array "${bytes}")
# Lines of 16 bytes, so the file stays readable in an editor.
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" array "${array}")
file(WRITE ${OUTPUT}.new
"// Generated at build time from panel.html by embed_page.cmake: the page the panel serves.
#include \"panel_page.h\"

namespace qvx::tools::panel {
namespace {

// One byte more than the page, so that an empty page is still an array.
const unsigned char kPage[] = {
${array}0};

}  // namespace

std::string_view PanelPage() { 
    return std::string_view(reinterpret_cast<const char*>(kPage), ${size});
 }

}  // namespace qvx::tools::panel
")
# Rewritten only when changed, so that an unchanged page rebuilds nothing.
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
