# Generates the C++ table of the user interface's files: cmake -DUI_DIR=... -DOUTPUT=... -P embed_ui.cmake
set(files index.html theme.js favicon.ico favicon-16x16.png favicon-32x32.png logo.png assets/boot.js assets/app.js assets/style.css assets/manual_dialog.js assets/settings_page.js)
set(types text/html text/javascript image/x-icon image/png image/png image/png text/javascript text/javascript text/css text/javascript text/javascript)

set(body "// Generated from ui/ by src/host/embed_ui.cmake: do not edit.\n#include \"host/ui_files.h\"\n\nnamespace mirelda::host {\nnamespace {\n")
set(table "")
list(LENGTH files count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET files ${i} file)
  list(GET types ${i} type)
  file(READ "${UI_DIR}/${file}" hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "const unsigned char file${i}[] = {${bytes}0};\n")
  string(APPEND table "    {\"/${file}\", \"${type}\", file${i}, ${size}},\n")
endforeach()
string(APPEND body "const UiFile files[] = {\n${table}};\n\n}  // namespace\n\n"
  "const UiFile& uiFileFor(std::string_view path) {\n"
  "    for (const auto& file : files) {\n"
  "        if (file.path == path) {\n"
  "            return file;\n"
  "        }\n"
  "    }\n"
  "    return files[0];\n"
  "}\n\n}  // namespace mirelda::host\n")
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
