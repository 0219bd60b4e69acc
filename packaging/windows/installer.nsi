; The Windows installer: the WIC decoder, so that Explorer, its thumbnails
; and every program that reads pictures through the Windows Imaging
; Component opens emblems; and, if asked, the Susie plug-in copied into a
; folder the user names. Built on Linux with makensis by the 64-bit build
; (wic/CMakeLists.txt):
;
;   makensis -DVERSION=1.2.0 -DOUTFILE=... -DWIC32=... -DWIC64=... -DSPI=... -DSPH=...
;            -DREGISTRY=registry.nsh -DLICENSE=... installer.nsi
;
; Every registry value comes from registry.nsh, which wic/gen_registry.py
; writes from wic/registry.txt, the table the DLL's own DllRegisterServer
; uses too. The uninstaller removes exactly what was written: the values,
; then each key of ours that is left empty, and the files.
;
; Command line: /S silent; /AllUsers (the default for an administrator) or
; /CurrentUser; /D=FOLDER the installation folder (last, as NSIS wants);
; /SPIDIR=FOLDER copies Dadazava.spi and Dadazava.sph into FOLDER.

Unicode true
SetCompressor /SOLID lzma
ManifestDPIAware true

!define PRODUCT "Dadazava emblem decoder"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Dadazava"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "Dadazava ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Dadazava"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 Dadazava developers"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "Dadazava"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh
!include "${REGISTRY}"

Var SpiDir
Var MadeUninstall

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
; The viewer's plug-in folder, asked only when that part is chosen.
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipUnlessSusie
!define MUI_DIRECTORYPAGE_VARIABLE $SpiDir
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup copies Dadazava.spi (for 32-bit viewers such as Susie) and Dadazava.sph (for 64-bit viewers) into the folder the viewer loads its plug-ins from, usually its own folder. Restart the viewer afterwards."
!define MUI_DIRECTORYPAGE_TEXT_DESTINATION "The viewer's plug-in folder"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Emblems in Windows (the WIC decoder)" SecCodec
  SectionIn RO
  SetOutPath "$INSTDIR"
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    File "/oname=DadazavaWic64.dll" "${WIC64}"
    ${EnableX64FSRedirection}
  ${EndIf}
  File "/oname=DadazavaWic32.dll" "${WIC32}"
  File "/oname=LICENSE.txt" "${LICENSE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; First, which of the keys above ours are not there yet (a user's hive
  ; lacks most): the uninstaller removes those it finds empty.
  ${If} ${RunningX64}
    SetRegView 64
    !insertmacro DadazavaNoteAbsentOwn 64
  ${EndIf}
  !insertmacro DadazavaNoteAbsentShared
  SetRegView 32
  !insertmacro DadazavaNoteAbsentOwn 32
  StrCpy $MadeUninstall 0
  ClearErrors
  EnumRegKey $0 SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall" 0
  IfErrors 0 +2
  StrCpy $MadeUninstall 1

  ; Each bitness's class in its own view; the rest in the 64-bit one.
  ${If} ${RunningX64}
    SetRegView 64
    !insertmacro DadazavaWriteOwn "$INSTDIR\DadazavaWic64.dll"
  ${EndIf}
  SetRegView 32
  !insertmacro DadazavaWriteOwn "$INSTDIR\DadazavaWic32.dll"
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  !insertmacro DadazavaWriteShared
  !insertmacro DadazavaWriteIfKey
  SetRegView 32

  ; Programs and Features; MultiUser reads the mode and folder back from here.
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "Dadazava developers"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  !insertmacro DadazavaKeepAbsentNotes "${UNINSTALL_KEY}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "MadeUninstall" $MadeUninstall

  ; The shell learns of the new file type: SHCNE_ASSOCCHANGED.
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section /o "The Susie plug-in, copied into a viewer's folder" SecSusie
  ${If} $SpiDir != ""
    SetOutPath "$SpiDir"
    File "/oname=Dadazava.spi" "${SPI}"
    File "/oname=Dadazava.sph" "${SPH}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "SusiePluginFolder" "$SpiDir"
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecCodec} "Explorer's thumbnails, and every program that reads pictures through the Windows Imaging Component, open .ebm files."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecSusie} "Dadazava.spi and Dadazava.sph, copied into the folder a viewer such as Susie loads its plug-ins from."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function SkipUnlessSusie
  ${IfNot} ${SectionIsSelected} ${SecSusie}
    Abort
  ${EndIf}
FunctionEnd

Function .onInit
  !insertmacro MULTIUSER_INIT
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SPIDIR=" $SpiDir
  ${If} ${Errors}
    StrCpy $SpiDir ""
  ${Else}
    !insertmacro SelectSection ${SecSusie}
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Uninstall"
  ReadRegStr $SpiDir SHCTX "${UNINSTALL_KEY}" "SusiePluginFolder"
  ${If} $SpiDir != ""
    Delete "$SpiDir\Dadazava.spi"
    Delete "$SpiDir\Dadazava.sph"
  ${EndIf}

  SetRegView 32
  !insertmacro DadazavaReadAbsentNotes "${UNINSTALL_KEY}"
  ReadRegStr $MadeUninstall SHCTX "${UNINSTALL_KEY}" "MadeUninstall"
  ${If} ${RunningX64}
    SetRegView 64
    !insertmacro DadazavaRemoveOwn
  ${EndIf}
  SetRegView 32
  !insertmacro DadazavaRemoveOwn
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
  !insertmacro DadazavaRemoveShared
  !insertmacro DadazavaRemoveIfKey
  SetRegView 32
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ${If} $MadeUninstall == 1
    DeleteRegKey /ifempty SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall"
  ${EndIf}
  ; Then the keys above ours that the installer made, where left empty.
  ${If} ${RunningX64}
    SetRegView 64
    !insertmacro DadazavaRemoveAbsentOwn 64
  ${EndIf}
  !insertmacro DadazavaRemoveAbsentShared
  SetRegView 32
  !insertmacro DadazavaRemoveAbsentOwn 32

  ; A DLL that a running Explorer holds goes at the next start.
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    Delete /REBOOTOK "$INSTDIR\DadazavaWic64.dll"
    ${EnableX64FSRedirection}
  ${EndIf}
  Delete /REBOOTOK "$INSTDIR\DadazavaWic32.dll"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"

  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
