# Sources a unity build (BRELVOX_UNITY) compiles one by one: in a batch with others they would clash,
# each defining a helper of the same name in its anonymous namespace or opening a namespace whose
# names meet another's. Included at the end of the top CMakeLists.txt, once every target exists.
# A source added later that clashes shows as a redefinition or an ambiguous name in the unity build
# (the test command's): rename the helper, or name the source here.

# brelvox_unity_alone(TARGET source...): sources relative to the top of the tree.
function(brelvox_unity_alone target)
  if(NOT TARGET ${target})
    return()
  endif()
  list(TRANSFORM ARGN PREPEND "${PROJECT_SOURCE_DIR}/")
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

if(NOT BRELVOX_UNITY)
  return()
endif()

brelvox_unity_alone(brelvox_engine
  # A member of the anonymous namespace's type: GCC warns of it (-Wsubobject-linkage) in a batch.
  src/engine/StorageDevice/SectorReadAhead.cpp)

brelvox_unity_alone(brelvox_bridge
  src/bridge/Controller/KXUIControllerSave.cpp                   # IsAlive
  src/bridge/Device/VolumeNotifier.cpp                           # Running
  src/bridge/Recovery/KXUIRecovery.cpp                           # Shared
  src/bridge/Utilities/KXUIPublic.cpp                            # kMaxParentSteps
  src/bridge/Utilities/RecoveryFilePath.cpp)                     # kMaxParentSteps

brelvox_unity_alone(brelvox_ui
  src/ui/kit/Fetcher.cpp                                         # g_current
  src/ui/kit/KeepAwake.cpp
  src/ui/kit/ProcessLauncher.cpp
  src/ui/kit/Scheduler.cpp
  src/ui/windows/KXAboutWindowController.cpp                     # kLinkColour
  src/ui/windows/KXScanEndSaveWindowController.cpp
  src/ui/windows/KXShowScanProgressWindowController.cpp)
brelvox_unity_alone(brelvox_shell
  src/ui/shell/KXCheckUpdateWindowController.cpp)                # namespace layout = ...

brelvox_unity_alone(brelvox_testsupport
  tests/support/HfsPlusWriter.cpp                                # Compressed
  # The suites' main: alone in its object, so that a program with a main of its own (the ui suites)
  # takes no second one from the library with the helpers it uses.
  tests/support/TestMain.cpp)

# Test sources: each named one defines a helper (a fixture, a constant, a using-alias) that one of the
# sources before it in its batch defines too.
brelvox_unity_alone(test_bridge_Device
  tests/bridge/Device/DeviceModel_test.cpp
  tests/bridge/Device/USBNotifier_test.cpp
  tests/bridge/Device/VolumeNotifier_test.cpp)
brelvox_unity_alone(test_engine_APFS
  tests/engine/APFS/FileNode_test.cpp)
brelvox_unity_alone(test_engine_Common
  tests/engine/Common/DebugChannel_test.cpp)
brelvox_unity_alone(test_engine_DataRecovery
  tests/engine/DataRecovery/FileReader_test.cpp)
brelvox_unity_alone(test_engine_DirectoryTreeBuilder
  tests/engine/DirectoryTreeBuilder/DeepChain_test.cpp
  tests/engine/DirectoryTreeBuilder/IncrementalBuild_test.cpp)
brelvox_unity_alone(test_engine_EXFatSearch
  tests/engine/EXFatSearch/DeepScan_test.cpp
  tests/engine/EXFatSearch/EntrySets_test.cpp
  tests/engine/EXFatSearch/JoinIndex_test.cpp
  tests/engine/EXFatSearch/PreAnalyze_test.cpp
  tests/engine/EXFatSearch/QuickRefusal_test.cpp)
brelvox_unity_alone(test_engine_EnumDevice
  tests/engine/EnumDevice/LoopDevices_test.cpp)
brelvox_unity_alone(test_engine_RAWSearch
  tests/engine/RAWSearch/MediaHostile_test.cpp
  tests/engine/RAWSearch/Mp3Hostile_test.cpp
  tests/engine/RAWSearch/OfficeHostile_test.cpp
  tests/engine/RAWSearch/OfficeRules_test.cpp
  tests/engine/RAWSearch/Pictures_test.cpp
  tests/engine/RAWSearch/StoreRules_test.cpp
  tests/engine/RAWSearch/StreamRules_test.cpp)
brelvox_unity_alone(test_platform_disks
  tests/platform/disks/KernelDisks_test.cpp
  tests/platform/disks/MountEvents_test.cpp)
brelvox_unity_alone(test_tools
  tests/tools/CarvingScan_test.cpp
  tests/tools/Hostile_test.cpp)
brelvox_unity_alone(test_tools_exfat
  tests/tools/exfat/ExFatQuickScan_test.cpp
  tests/tools/exfat/ExFatValidLength_test.cpp)
brelvox_unity_alone(test_tools_fat
  tests/tools/fat/FatFidelity_test.cpp
  tests/tools/fat/FatQuickScan_test.cpp)
brelvox_unity_alone(test_tools_hfsplus
  tests/tools/hfsplus/HfsPlusQuickScan_test.cpp)
brelvox_unity_alone(test_tools_ntfs
  tests/tools/ntfs/NtfsFidelity_test.cpp
  tests/tools/ntfs/NtfsQuickScan_test.cpp)
brelvox_unity_alone(test_ui_browser
  tests/ui/browser/Layout_test.cpp
  tests/ui/browser/RecoveryStart_test.cpp
  tests/ui/browser/ResultWindowBridge_test.cpp
  tests/ui/browser/ResultWindow_test.cpp
  tests/ui/browser/ThroughTheBridge_test.cpp)
brelvox_unity_alone(test_ui_shell
  tests/ui/shell/UpdateWindow_test.cpp)
