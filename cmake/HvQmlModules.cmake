# QML modules of the application. Every module registers its static plugin here, so that the
# program and every test program bring them all in through one target, `hv_qml_modules`, and
# one generated source with the Q_IMPORT_QML_PLUGIN lines.

# Records a QML module target (made by qt_add_qml_module, STATIC) and its plugin class.
function(hv_register_qml_module target uri)
  # Byte code only: the sanitizer build checks the client's own C++, not the C++ that
  # qmlcachegen writes for every binding, and compiling that takes a fifth of its build.
  if(HV_QML_BYTECODE_ONLY)
    set_property(TARGET ${target} APPEND PROPERTY QT_QMLCACHEGEN_ARGUMENTS --only-bytecode)
  endif()
  string(REPLACE "." "_" plugin_class "${uri}")
  set_property(GLOBAL APPEND PROPERTY HV_QML_MODULE_TARGETS ${target} ${target}plugin)
  set_property(GLOBAL APPEND PROPERTY HV_QML_PLUGIN_CLASSES ${plugin_class}Plugin)
endfunction()

# One screen area: the QML module Halvarn.<Name>, target hv_feature_<name>.
#   hv_add_qml_feature(Chat
#     QML_FILES ChatScreen.qml            # types other modules use
#     INTERNAL  MessageBubble.qml ...     # types private to the module
#     SOURCES   chat_screen_rules.h ...   # the C++ rules behind the screens
#     LINKS     hv_something              # more libraries (hv_state, hv_screen_actions always)
#     QML_DEPENDS Halvarn.Rooms)          # more modules its QML imports
function(hv_add_qml_feature name)
  cmake_parse_arguments(PARSE_ARGV 1 F "" "" "QML_FILES;INTERNAL;SOURCES;LINKS;QML_DEPENDS")
  string(TOLOWER "${name}" lower)
  set(target hv_feature_${lower})
  if(F_INTERNAL)
    set_source_files_properties(${F_INTERNAL} PROPERTIES QT_QML_INTERNAL_TYPE TRUE)
  endif()
  set(sources)
  if(F_SOURCES)
    set(sources SOURCES ${F_SOURCES})
  endif()
  qt_add_qml_module(${target}
    URI Halvarn.${name}
    VERSION 1.0
    STATIC
    OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/qml/Halvarn/${name}
    RESOURCE_PREFIX /qt/qml
    DEPENDENCIES Halvarn.Theme Halvarn.Elements Halvarn.App QtQuick QtQuick.Controls ${F_QML_DEPENDS}
    QML_FILES ${F_QML_FILES} ${F_INTERNAL}
    ${sources}
  )
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/app)
  target_link_libraries(${target}
    PUBLIC hv_state hv_screen_actions Qt6::Qml Qt6::Quick ${F_LINKS}
    PRIVATE hv_warnings Qt6::QuickControls2)
  hv_register_qml_module(${target} Halvarn.${name})
endfunction()

# After every module is made: the target that brings them all in.
function(hv_make_qml_modules_target)
  get_property(targets GLOBAL PROPERTY HV_QML_MODULE_TARGETS)
  get_property(classes GLOBAL PROPERTY HV_QML_PLUGIN_CLASSES)
  set(content "// Generated: the application's static QML plugins.\n#include <QtQml/qqmlextensionplugin.h>\n\n")
  foreach(plugin_class IN LISTS classes)
    string(APPEND content "Q_IMPORT_QML_PLUGIN(${plugin_class})\n")
  endforeach()
  set(file ${CMAKE_BINARY_DIR}/generated/hv_qml_plugins.cpp)
  # Written at configure time (only when it changes): a plain source to every program.
  file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
  set_source_files_properties(${file} PROPERTIES SKIP_AUTOGEN ON)
  add_library(hv_qml_modules INTERFACE)
  # Compiled into each program that links it: static plugins register from the program.
  target_sources(hv_qml_modules INTERFACE ${file})
  target_link_libraries(hv_qml_modules INTERFACE ${targets} Qt6::Qml)
endfunction()
