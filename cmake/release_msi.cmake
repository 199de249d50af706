# Makes the Windows Installer package of the release, Castwick-tools-<version>-<win64|win32>.msi,
# from the files staged for the archive, with Debian's wixl (msitools) and msibuild for what
# wixl does not write. Included by release_zip.cmake after the archive, and runnable on its own
# (the end-to-end tests make a package of a higher version from the same files):
#
#   cmake -DMSI_STAGE=<folder of the staged files> -DMSI_VERSION=<a.b.c> -DMSI_PLATFORM=<win64|win32>
#         -DMSI_OUTPUT=<file.msi> -DMSI_EPOCH=<seconds since 1970> -DMSI_SOURCE_DIR=<source tree>
#         -P cmake/release_msi.cmake
#
# Built twice from the same files, the package is byte-identical: every code in it is derived
# from the version, the platform and the files (name-based UUIDs), and wixl and msibuild run
# with the clock stopped at MSI_EPOCH (faketime), which the summary information's times carry.
#
# What the package does (cmake/castwick_tools.wxs, and the changes below):
#   - per machine, into Program Files\Castwick (the 64-bit folder for win64);
#   - the folder's access list: Administrators and SYSTEM all rights, Users read and run
#     (LockPermissions on the folder; its files inherit it);
#   - castwick.ini never overwritten, and kept by every removal (the administrator's settings:
#     a removal cannot tell an upgrade's removal of the older package from a full one under
#     Wine, whose installer leaves UPGRADINGPRODUCTCODE unset there); the public property
#     ENGINESERVICE, when given, is written to its key ServiceName before Orvel registers itself
#     (IniFile);
#   - Orvel.exe -q registers the monitor service (deferred, without impersonation), which then
#     starts; the rollback and the removal run Orvel.exe -u -q;
#   - a newer package replaces an older one (major upgrade); an older one refuses.

cmake_minimum_required(VERSION 3.25)

foreach(input MSI_STAGE MSI_VERSION MSI_PLATFORM MSI_OUTPUT MSI_EPOCH MSI_SOURCE_DIR)
  if(NOT DEFINED ${input} OR "${${input}}" STREQUAL "")
    message(FATAL_ERROR "release package: ${input} is not given")
  endif()
endforeach()
if(NOT MSI_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "release package: version '${MSI_VERSION}' is not a.b.c")
endif()
find_program(CASTWICK_WIXL wixl REQUIRED)
find_program(CASTWICK_MSIBUILD msibuild REQUIRED)
find_program(CASTWICK_FAKETIME faketime REQUIRED)

if(MSI_PLATFORM STREQUAL "win64")
  set(arch x64)
  set(template_platform x64)  # the summary's name of the platform
  set(programs ProgramFiles64Folder)
  set(win64 yes)
  set(bits64 256)  # msidbComponentAttributes64bit
  # The upgrade code names the product line of each word size for ever.
  set(upgrade_code "6E1C2F50-8D7B-4B3E-9A41-2C5D0F7A9B11")
elseif(MSI_PLATFORM STREQUAL "win32")
  set(arch x86)
  set(template_platform Intel)
  set(programs ProgramFilesFolder)
  set(win64 no)
  set(bits64 0)
  set(upgrade_code "6E1C2F50-8D7B-4B3E-9A41-2C5D0F7A9B12")
else()
  message(FATAL_ERROR "release package: platform '${MSI_PLATFORM}' is neither win64 nor win32")
endif()

# Name-based codes: the same inputs give the same codes. A component keeps its code across
# versions; the product code changes with the version; the package code with every content.
set(namespace "${upgrade_code}")
string(UUID product_code NAMESPACE ${namespace} NAME "product ${MSI_VERSION}" TYPE SHA1 UPPER)
set(content "${MSI_VERSION}")
foreach(file Orvel.exe Dovetrim.exe castwick.ini INSTALL.txt USAGE.txt)
  if(NOT EXISTS "${MSI_STAGE}/${file}")
    message(FATAL_ERROR "release package: ${MSI_STAGE}/${file} is missing")
  endif()
  file(SHA256 "${MSI_STAGE}/${file}" hash)
  string(APPEND content " ${file}=${hash}")
endforeach()
string(UUID package_code NAMESPACE ${namespace} NAME "package ${content}" TYPE SHA1 UPPER)
foreach(component Orvel Dovetrim Texts Settings EngineName)
  string(UUID ${component}_guid NAMESPACE ${namespace} NAME "component ${component}" TYPE SHA1
         UPPER)
endforeach()

execute_process(COMMAND date -u -d "@${MSI_EPOCH}" "+%Y-%m-%d %H:%M:%S"
                OUTPUT_VARIABLE stopped OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "release package: cannot read the time ${MSI_EPOCH}")
endif()
set(frozen ${CMAKE_COMMAND} -E env TZ=UTC0 ${CASTWICK_FAKETIME} -f "${stopped}")

file(REMOVE "${MSI_OUTPUT}")
# wixl takes file names relative to its working folder only: the staged files' folder.
get_filename_component(stage "${MSI_STAGE}" ABSOLUTE)
file(RELATIVE_PATH icon "${stage}" "${MSI_SOURCE_DIR}/monitor/ui/icons/program.ico")
execute_process(
  COMMAND ${frozen} ${CASTWICK_WIXL} -a ${arch}
          -D Version=${MSI_VERSION} -D ProgramFilesFolder=${programs} -D Win64=${win64}
          -D ProductCode=${product_code} -D PackageCode=${package_code}
          -D UpgradeCode=${upgrade_code} -D OrvelGuid=${Orvel_guid}
          -D DovetrimGuid=${Dovetrim_guid} -D TextsGuid=${Texts_guid}
          -D SettingsGuid=${Settings_guid} -D EngineNameGuid=${EngineName_guid}
          -D Stage=. -D Icon=${icon}
          -o ${MSI_OUTPUT} ${MSI_SOURCE_DIR}/cmake/castwick_tools.wxs
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT EXISTS "${MSI_OUTPUT}" OR out MATCHES "CRITICAL")
  message(FATAL_ERROR "release package: wixl failed:\n${out}")
endif()

# What wixl 0.101 leaves out or gets wrong, written into its tables.
math(EXPR settings_attributes "${bits64} + 16 + 128")  # permanent, never overwritten
set(queries
  # wixl writes a rollback action as an immediate one: in the script, on rollback only
  # (msidbCustomActionTypeInScript | Rollback), not impersonated, its code ignored, the program
  # an installed file.
  "UPDATE `CustomAction` SET `Type` = 3410 WHERE `Action` = 'RollbackMonitor'"
  "UPDATE `Component` SET `Attributes` = ${settings_attributes} WHERE `Component` = 'Settings'"
  "UPDATE `Component` SET `Condition` = 'ENGINESERVICE' WHERE `Component` = 'EngineName'"
  # ENGINESERVICE into castwick.ini, before Orvel registers itself.
  "CREATE TABLE `IniFile` (`IniFile` CHAR(72) NOT NULL, `FileName` CHAR(255) NOT NULL LOCALIZABLE, `DirProperty` CHAR(72), `Section` CHAR(96) NOT NULL LOCALIZABLE, `Key` CHAR(128) NOT NULL LOCALIZABLE, `Value` CHAR(255) NOT NULL LOCALIZABLE, `Action` SHORT NOT NULL, `Component_` CHAR(72) NOT NULL PRIMARY KEY `IniFile`)"
  "INSERT INTO `IniFile` (`IniFile`, `FileName`, `DirProperty`, `Section`, `Key`, `Value`, `Action`, `Component_`) VALUES ('EngineService', 'castwick.ini', 'INSTALLDIR', 'Service', 'ServiceName', '[ENGINESERVICE]', 0, 'EngineName')"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteIniValues', 5100)"
  # What passes to the installer's service ("," stands for ";", which a CMake list would split).
  "UPDATE `Property` SET `Value` = 'ENGINESERVICE,WIX_UPGRADE_DETECTED,WIX_DOWNGRADE_DETECTED' WHERE `Property` = 'SecureCustomProperties'"
  # The monitor service starts once registered (and again after an upgrade); the installation
  # waits for it. Only a start: Orvel's own removal stops it, leaving the engine running.
  "INSERT INTO `ServiceControl` (`ServiceControl`, `Name`, `Event`, `Wait`, `Component_`) VALUES ('StartMonitor', 'Orvel', 1, 1, 'Orvel')"
  "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('StartServices', 6597)"
  # The folder's access list.
  "CREATE TABLE `LockPermissions` (`LockObject` CHAR(72) NOT NULL, `Table` CHAR(32) NOT NULL, `Domain` CHAR(255), `User` CHAR(255) NOT NULL, `Permission` LONG PRIMARY KEY `LockObject`, `Table`, `Domain`, `User`)"
  "INSERT INTO `LockPermissions` (`LockObject`, `Table`, `User`, `Permission`) VALUES ('INSTALLDIR', 'CreateFolder', 'Administrators', 268435456)"
  "INSERT INTO `LockPermissions` (`LockObject`, `Table`, `User`, `Permission`) VALUES ('INSTALLDIR', 'CreateFolder', 'SYSTEM', 268435456)"
  "INSERT INTO `LockPermissions` (`LockObject`, `Table`, `User`, `Permission`) VALUES ('INSTALLDIR', 'CreateFolder', 'Users', -1610612736)")
# One msibuild per change: it takes one option at a time. The summary first, whole: the package
# code as its revision number, and the template that names the platform and the language
# ("x64;1033" or "Intel;1033"; Windows Installer refuses a package without the language, or
# with a platform it does not know, as invalid).
execute_process(COMMAND ${frozen} ${CASTWICK_MSIBUILD} ${MSI_OUTPUT} -s "Castwick tools ${MSI_VERSION}"
                        Castwick "${template_platform};1033" "{${package_code}}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0 OR NOT out STREQUAL "")
  message(FATAL_ERROR "release package: msibuild failed on the summary:\n${out}")
endif()
foreach(query IN LISTS queries)
  string(REPLACE "ENGINESERVICE,WIX_UPGRADE_DETECTED,WIX_DOWNGRADE_DETECTED"
                 "ENGINESERVICE;WIX_UPGRADE_DETECTED;WIX_DOWNGRADE_DETECTED" query "${query}")
  execute_process(COMMAND ${frozen} ${CASTWICK_MSIBUILD} ${MSI_OUTPUT} -q "${query}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0 OR NOT out STREQUAL "")
    message(FATAL_ERROR "release package: msibuild failed on ${query}:\n${out}")
  endif()
endforeach()
message(STATUS "release package: ${MSI_OUTPUT} (product ${product_code}, package ${package_code})")
