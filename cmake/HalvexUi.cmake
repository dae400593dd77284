# The desktop program: one Qt library hx_ui with every window unit (src/<layer>/ui/*.cpp, picked
# up by glob) and the program Tarnel_Pro, whose main() is the only unit outside the library.
find_package(Qt6 REQUIRED COMPONENTS Widgets Network)

file(GLOB _hx_ui_src CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*/ui/*.cpp ${PROJECT_SOURCE_DIR}/src/*/ui/*.h)
list(FILTER _hx_ui_src EXCLUDE REGEX "/src/shell/ui/TarnelMain\\.cpp$")
add_library(hx_ui STATIC ${_hx_ui_src})
set_target_properties(hx_ui PROPERTIES AUTOMOC ON)
target_include_directories(hx_ui PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(hx_ui PUBLIC halvex_core Qt6::Widgets Qt6::Network)

add_executable(Tarnel_Pro ${PROJECT_SOURCE_DIR}/src/shell/ui/TarnelMain.cpp)
target_link_libraries(Tarnel_Pro PRIVATE hx_ui)

# The desktop entry ("Open with" for video files) beside the programs and installed.
configure_file(${PROJECT_SOURCE_DIR}/data/RizarHalvex.desktop ${HALVEX_PROGRAM_DIR}/RizarHalvex.desktop COPYONLY)
