# Builds JUCE 8 modules and plug-in wrappers with plain CMake.
#
# JUCE's own CMake API (juce_add_plugin) needs its helper tools, which Debian 13 builds against a
# newer C library than Debian 12 has. So this file compiles the module sources itself, generates
# the JucePlugin_* settings, compiles the wrappers and runs the VST3 and LV2 manifest steps.
#
# Needs: JUCE_MODULES_DIR (…/juce/modules) and JUCE_CMAKE_UTILS_DIR (…/cmake/JUCE-8.0.6, for the
# Linux web-view subprocess helper source).

include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

set(_vesprel_binary_data_script "${CMAKE_CURRENT_LIST_DIR}/BinaryData.cmake")
# Runs the build steps that load the plug-in with a home folder of their own in the build tree.
set(VESPREL_PLUGIN_STEP "${CMAKE_CURRENT_LIST_DIR}/plugin-step.sh")

# System libraries the modules need. Debian's JUCE tree does not bundle zlib, libpng or libjpeg.
pkg_check_modules(JUCE_IMAGES   REQUIRED IMPORTED_TARGET libpng libjpeg zlib)
pkg_check_modules(JUCE_CURL     REQUIRED IMPORTED_TARGET libcurl)

# What the modules with windows and audio devices need; a build of the DSP alone never asks.
macro(vesprel_find_gui_packages)
    pkg_check_modules(JUCE_ALSA     REQUIRED IMPORTED_TARGET alsa)
    pkg_check_modules(JUCE_FONTS    REQUIRED IMPORTED_TARGET freetype2 fontconfig)
    pkg_check_modules(JUCE_X11HDRS  REQUIRED x11 xrandr xinerama xcursor xext xrender xcomposite)
    # GTK and WebKit are opened by JUCE at run time: their headers only, never linked.
    pkg_check_modules(JUCE_BROWSER  REQUIRED webkit2gtk-4.1 gtk+-x11-3.0)
endmacro()

# Settings every JUCE translation unit of the project shares (module configuration).
add_library(vesprel_juce_settings INTERFACE)
target_include_directories(vesprel_juce_settings INTERFACE "${JUCE_MODULES_DIR}")
target_compile_features(vesprel_juce_settings INTERFACE cxx_std_17)
target_compile_definitions(vesprel_juce_settings INTERFACE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    LINUX=1
    JUCE_USE_CURL=1
    JUCE_LOAD_CURL_SYMBOLS_LAZILY=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>)
target_link_libraries(vesprel_juce_settings INTERFACE Threads::Threads ${CMAKE_DL_LIBS} rt)

# Translation units of the modules that read no JUCE setting: the graphics module's bundled
# HarfBuzz and SheenBidi. Their preprocessed text is the same in every configuration, so each is
# compiled once, into vesprel_juce_graphics_bundled, whatever the configurations that use them.
set(_vesprel_setting_free_units juce_graphics_Harfbuzz.cpp juce_graphics_Sheenbidi.c)

function(_vesprel_module_sources out)
    set(all)
    foreach(m IN LISTS ARGN)
        file(GLOB tus "${JUCE_MODULES_DIR}/${m}/${m}*.cpp" "${JUCE_MODULES_DIR}/${m}/${m}*.c")
        list(FILTER tus EXCLUDE REGEX "_(mac|osx|ios|windows|android)\\.(cpp|c)$")
        foreach(unit IN LISTS _vesprel_setting_free_units)
            list(FILTER tus EXCLUDE REGEX "/${unit}$")
        endforeach()
        list(APPEND all ${tus})
    endforeach()
    set(${out} ${all} PARENT_SCOPE)
endfunction()

function(_vesprel_hidden target)
    set_target_properties(${target} PROPERTIES
        POSITION_INDEPENDENT_CODE ON
        C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endfunction()

# vesprel_juce_library(<target> MODULES m... [DEFINITIONS d...] [DEPENDS lib...])
# A static library of JUCE module translation units. Module sets are layered so that the
# headless ones (core, audio basics, formats, dsp) are compiled once and shared by everything.
function(vesprel_juce_library target)
    cmake_parse_arguments(A "" "" "MODULES;DEFINITIONS;DEPENDS" ${ARGN})
    _vesprel_module_sources(tus ${A_MODULES})
    add_library(${target} STATIC ${tus})
    target_link_libraries(${target} PUBLIC vesprel_juce_settings ${A_DEPENDS})
    foreach(m IN LISTS A_MODULES)
        target_compile_definitions(${target} PUBLIC JUCE_MODULE_AVAILABLE_${m}=1)
    endforeach()
    if(A_DEFINITIONS)
        target_compile_definitions(${target} PUBLIC ${A_DEFINITIONS})
    endif()
    if("juce_core" IN_LIST A_MODULES)
        target_link_libraries(${target} PUBLIC PkgConfig::JUCE_CURL PkgConfig::JUCE_IMAGES)
    endif()
    if("juce_graphics" IN_LIST A_MODULES)
        target_link_libraries(${target} PUBLIC PkgConfig::JUCE_FONTS)
        target_include_directories(${target} SYSTEM PUBLIC ${JUCE_X11HDRS_INCLUDE_DIRS})
        if(NOT TARGET vesprel_juce_graphics_bundled)
            set(units)
            foreach(unit IN LISTS _vesprel_setting_free_units)
                list(APPEND units "${JUCE_MODULES_DIR}/juce_graphics/${unit}")
            endforeach()
            add_library(vesprel_juce_graphics_bundled STATIC ${units})
            target_link_libraries(vesprel_juce_graphics_bundled PUBLIC vesprel_juce_settings PkgConfig::JUCE_FONTS)
            target_include_directories(vesprel_juce_graphics_bundled SYSTEM PRIVATE ${JUCE_X11HDRS_INCLUDE_DIRS})
            target_compile_options(vesprel_juce_graphics_bundled PRIVATE -w)
            _vesprel_hidden(vesprel_juce_graphics_bundled)
        endif()
        target_link_libraries(${target} PUBLIC vesprel_juce_graphics_bundled)
    endif()
    if("juce_audio_devices" IN_LIST A_MODULES)
        target_link_libraries(${target} PUBLIC PkgConfig::JUCE_ALSA)
    endif()
    if("juce_gui_extra" IN_LIST A_MODULES)
        target_include_directories(${target} SYSTEM PUBLIC ${JUCE_BROWSER_INCLUDE_DIRS})
        target_compile_options(${target} PUBLIC ${JUCE_BROWSER_CFLAGS_OTHER})
    endif()
    if("juce_audio_processors" IN_LIST A_MODULES)
        set(sdk "${JUCE_MODULES_DIR}/juce_audio_processors/format_types")
        target_include_directories(${target} PUBLIC
            "${sdk}/VST3_SDK"
            "${sdk}/LV2_SDK" "${sdk}/LV2_SDK/lv2" "${sdk}/LV2_SDK/serd" "${sdk}/LV2_SDK/sord"
            "${sdk}/LV2_SDK/sord/src" "${sdk}/LV2_SDK/sratom" "${sdk}/LV2_SDK/lilv" "${sdk}/LV2_SDK/lilv/src")
    endif()
    # JUCE's own sources are not ours to lint
    target_compile_options(${target} PRIVATE -w)
    _vesprel_hidden(${target})
endfunction()

# vesprel_binary_data(<out_src_var> <out_include_dir_var> NAMESPACE ns HEADER_NAME h.h
#                     OUTPUT_DIR d FILES f... [DEPENDS targets...])
function(vesprel_binary_data out_src out_dir)
    cmake_parse_arguments(A "" "NAMESPACE;HEADER_NAME;OUTPUT_DIR;CPP_NAME" "FILES;DEPENDS" ${ARGN})
    if(NOT A_CPP_NAME)
        string(REGEX REPLACE "\\.h$" ".cpp" A_CPP_NAME "${A_HEADER_NAME}")
    endif()
    set(h "${A_OUTPUT_DIR}/${A_HEADER_NAME}")
    set(c "${A_OUTPUT_DIR}/${A_CPP_NAME}")
    string(REPLACE ";" "|" files_arg "${A_FILES}")
    add_custom_command(OUTPUT "${h}" "${c}"
        COMMAND "${CMAKE_COMMAND}" "-DNAMESPACE=${A_NAMESPACE}" "-DHEADER=${h}" "-DSOURCE=${c}"
                "-DFILES=${files_arg}" -P "${_vesprel_binary_data_script}"
        DEPENDS ${A_FILES} ${A_DEPENDS} "${_vesprel_binary_data_script}"
        COMMENT "Embedding ${A_HEADER_NAME}"
        VERBATIM)
    set(${out_src} "${c}" PARENT_SCOPE)
    set(${out_dir} "${A_OUTPUT_DIR}" PARENT_SCOPE)
endfunction()

# The Linux web view runs WebKitGTK in a child process; inside a plug-in JUCE starts it from a
# helper executable embedded as binary data (the Standalone re-launches itself instead).
function(vesprel_embed_linux_subprocess_helper target)
    if(NOT TARGET juce_linux_subprocess_helper)
        add_executable(juce_linux_subprocess_helper "${JUCE_CMAKE_UTILS_DIR}/juce_LinuxSubprocessHelper.cpp")
        target_compile_features(juce_linux_subprocess_helper PRIVATE cxx_std_17)
        target_compile_options(juce_linux_subprocess_helper PRIVATE -w)
        target_link_libraries(juce_linux_subprocess_helper PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
    endif()
    set(gen "${CMAKE_CURRENT_BINARY_DIR}/${target}_LinuxSubprocessHelper")
    file(MAKE_DIRECTORY "${gen}")
    vesprel_binary_data(src incdir
        NAMESPACE LinuxSubprocessHelperBinaryData
        HEADER_NAME juce_LinuxSubprocessHelperBinaryData.h
        OUTPUT_DIR "${gen}"
        FILES "$<TARGET_FILE:juce_linux_subprocess_helper>"
        DEPENDS juce_linux_subprocess_helper)
    target_sources(${target} PRIVATE "${src}")
    target_include_directories(${target} PRIVATE "${incdir}")
    target_compile_definitions(${target} PUBLIC JUCE_USE_EXTERNAL_TEMPORARY_SUBPROCESS=1)
endfunction()

# vesprel_plugin_wrappers(<name> SHARED_CODE <lib> PRODUCT_NAME n LV2URI uri FORMATS VST3 LV2 Standalone)
# One target per format (<name>_VST3, <name>_LV2, <name>_Standalone), laid out as bundles in
# ${CMAKE_BINARY_DIR}/plugins.
function(vesprel_plugin_wrappers name)
    cmake_parse_arguments(A "" "SHARED_CODE;PRODUCT_NAME;LV2URI;VERSION" "FORMATS" ${ARGN})
    set(all_kinds VST VST3 AU AUv3 AAX LV2 Standalone Unity)
    set(out "${CMAKE_BINARY_DIR}/plugins")
    set(client "${JUCE_MODULES_DIR}/juce_audio_plugin_client")

    foreach(kind IN LISTS A_FORMATS)
        set(t ${name}_${kind})
        if(kind STREQUAL "Standalone")
            add_executable(${t} "${client}/juce_audio_plugin_client_Standalone.cpp")
            set_target_properties(${t} PROPERTIES OUTPUT_NAME "${A_PRODUCT_NAME}"
                RUNTIME_OUTPUT_DIRECTORY "${out}/Standalone")
        else()
            add_library(${t} MODULE "${client}/juce_audio_plugin_client_${kind}.cpp")
            target_link_options(${t} PRIVATE "-Wl,--no-undefined")
            set_target_properties(${t} PROPERTIES PREFIX "" OUTPUT_NAME "${A_PRODUCT_NAME}" SUFFIX ".so")
        endif()
        foreach(k IN LISTS all_kinds)
            if(k STREQUAL kind)
                target_compile_definitions(${t} PRIVATE JucePlugin_Build_${k}=1)
            else()
                target_compile_definitions(${t} PRIVATE JucePlugin_Build_${k}=0)
            endif()
        endforeach()
        target_link_libraries(${t} PRIVATE ${A_SHARED_CODE})
        target_compile_options(${t} PRIVATE -w)
        _vesprel_hidden(${t})

        if(kind STREQUAL "VST3")
            set(bundle "${out}/${A_PRODUCT_NAME}.vst3")
            set_target_properties(${t} PROPERTIES
                LIBRARY_OUTPUT_DIRECTORY "${bundle}/Contents/${CMAKE_SYSTEM_PROCESSOR}-linux")
            if(NOT TARGET juce_vst3_helper)
                add_executable(juce_vst3_helper "${client}/VST3/juce_VST3ManifestHelper.cpp")
                target_include_directories(juce_vst3_helper PRIVATE
                    "${JUCE_MODULES_DIR}/juce_audio_processors/format_types/VST3_SDK" "${JUCE_MODULES_DIR}")
                target_compile_definitions(juce_vst3_helper PRIVATE
                    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1 $<IF:$<CONFIG:Debug>,DEBUG=1;_DEBUG=1,NDEBUG=1;_NDEBUG=1>)
                target_compile_features(juce_vst3_helper PRIVATE cxx_std_17)
                target_compile_options(juce_vst3_helper PRIVATE -w)
                target_link_libraries(juce_vst3_helper PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
            endif()
            add_custom_command(TARGET ${t} POST_BUILD
                COMMAND "${CMAKE_COMMAND}" -E make_directory "${bundle}/Contents/Resources"
                COMMAND "${VESPREL_PLUGIN_STEP}" "${CMAKE_BINARY_DIR}/plugin-step/${t}"
                        "$<TARGET_FILE:juce_vst3_helper>" -create -version "${A_VERSION}" -path "${bundle}"
                        -output "${bundle}/Contents/Resources/moduleinfo.json"
                VERBATIM)
        elseif(kind STREQUAL "LV2")
            set(bundle "${out}/${A_PRODUCT_NAME}.lv2")
            set_target_properties(${t} PROPERTIES LIBRARY_OUTPUT_DIRECTORY "${bundle}")
            set(gen "${CMAKE_CURRENT_BINARY_DIR}/${name}_LV2_generated")
            file(CONFIGURE OUTPUT "${gen}/JuceLV2Defines.h" CONTENT
                 "#pragma once\n#ifndef JucePlugin_LV2URI\n #define JucePlugin_LV2URI \"${A_LV2URI}\"\n#endif\n")
            target_include_directories(${t} PRIVATE "${gen}")
            # Debian's JUCE derives the URI from the name before the wrapper reads JuceLV2Defines.h,
            # so the URI has to come from the command line.
            target_compile_definitions(${t} PRIVATE "JucePlugin_LV2URI=\"${A_LV2URI}\"")
            if(NOT TARGET juce_lv2_helper)
                add_executable(juce_lv2_helper "${client}/LV2/juce_LV2ManifestHelper.cpp")
                target_compile_features(juce_lv2_helper PRIVATE cxx_std_17)
                target_compile_options(juce_lv2_helper PRIVATE -w)
                target_link_libraries(juce_lv2_helper PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
            endif()
            # The helper loads the library and writes the TTL files. It also constructs the editor,
            # which logs to the user folder: the step runs with a home of its own.
            add_custom_command(TARGET ${t} POST_BUILD
                COMMAND "${VESPREL_PLUGIN_STEP}" "${CMAKE_BINARY_DIR}/plugin-step/${t}"
                        "$<TARGET_FILE:juce_lv2_helper>" "$<TARGET_FILE:${t}>"
                VERBATIM)
        endif()
    endforeach()
endfunction()
