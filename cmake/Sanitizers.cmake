# VESPREL_SANITIZE: a comma-separated list of sanitizers (address, undefined, thread) compiled into
# every target of the build folder: our libraries, the JUCE modules, the plug-in bundles, the tests,
# the test host and the helpers that load a bundle while building it. Everything must carry the
# same runtime: an instrumented bundle does not load into an uninstrumented program.
#
#   cmake -S . -B build-asan -G Ninja -DVESPREL_SANITIZE=address,undefined
#
# Faults stop the program (UBSan does not recover); the run-time settings and the suppressions of
# faults in code that is not ours are in tests/sanitize/ (scripts/sanitize.sh uses them).

include_guard(GLOBAL)

set(VESPREL_SANITIZE "" CACHE STRING
    "Sanitizers compiled into every target, comma-separated: address, undefined, thread (empty: none)")

set(VESPREL_SANITIZERS)
if(VESPREL_SANITIZE)
    string(REPLACE "," ";" VESPREL_SANITIZERS "${VESPREL_SANITIZE}")
    foreach(s IN LISTS VESPREL_SANITIZERS)
        if(NOT s MATCHES "^(address|undefined|thread)$")
            message(FATAL_ERROR "VESPREL_SANITIZE: unknown sanitizer '${s}' (address, undefined, thread)")
        endif()
    endforeach()
    if("thread" IN_LIST VESPREL_SANITIZERS AND "address" IN_LIST VESPREL_SANITIZERS)
        message(FATAL_ERROR "VESPREL_SANITIZE: thread and address cannot share a build")
    endif()
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # GCC links the sanitizer runtime into shared objects too, which the bundles' --no-undefined
        # and their loading into the test host rely on; Clang would need -shared-libasan and more.
        message(FATAL_ERROR "VESPREL_SANITIZE is supported with GCC only")
    endif()
    string(REPLACE ";" "," flags "${VESPREL_SANITIZERS}")
    # -O1 keeps stack traces whole and halves the time the instrumented framework takes to compile;
    # line tables only, so that reports name the lines without the cost of full debug information.
    add_compile_options(-fsanitize=${flags} -fno-sanitize-recover=all -fno-omit-frame-pointer -O1 -g1)
    add_link_options(-fsanitize=${flags})
endif()
