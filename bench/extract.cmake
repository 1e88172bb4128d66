# bench_extract: `sfx extract` against unzip, 7z and Python's zipfile on a
# many-small-files and a few-large-files tree from /usr, and its peak RSS
# for 10 vs 65,000 entries (bench/README.md). Run with `cmake --build <release tree> --target bench_extract`.
if(TARGET sfx)
  add_custom_target(bench_extract
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/bench_extract.py
            --sfx $<TARGET_FILE:sfx> --stub ${SFX_OUT_DIR}/sfxstub32.exe
    USES_TERMINAL
    COMMENT "Extraction benchmark (several minutes)")
endif()
