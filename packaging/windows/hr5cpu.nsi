; The Windows installer: the wizard, the companion and the sample language libraries into
; Program Files\HR5CPU, the synthetic firmware in its samples folder, a Start menu entry and an
; uninstaller. The firmware library of real units is left to the operator, as the Debian package does.
; makensis -DSTAGE=<folder of the files> -DOUTFILE=<installer.exe> -DVERSION=<x.y.z> hr5cpu.nsi
; A 64-bit installer: the programs are 64-bit, and so is the test prefix.
Target amd64-unicode
SetCompressor /SOLID lzma
!include "x64.nsh"

!define PRODUCT "HR5 CPU firmware update"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\HR5CPU"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\HR5CPU"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetRegView 64
FunctionEnd

Section "Programs"
  SetOutPath "$INSTDIR"
  File "${STAGE}/Hr5Cpu_RizedovIdAvez.exe"
  File "${STAGE}/hr5cpu-vup.exe"
  File "${STAGE}/Hr5Cpu_V4_en.dll"
  File "${STAGE}/Hr5Cpu_V4_ja.dll"
  File "${STAGE}/HR5Cpu_V4_VupDeu.dll"
  File "${STAGE}/README.md"
  ; The sample firmware stays in a folder of its own, never where real firmware is looked for; with
  ; copies of the language libraries it is a whole library folder for hr5cpu-vup --lib-dir.
  SetOutPath "$INSTDIR\samples"
  File "${STAGE}/samples/Hr5Cpu_R460.dll"
  File "${STAGE}/samples/Hr5Cpu_V4_en.dll"
  File "${STAGE}/samples/Hr5Cpu_V4_ja.dll"
  File "${STAGE}/samples/HR5Cpu_V4_VupDeu.dll"
  File "${STAGE}/samples/README.txt"

  SetShellVarContext all
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\HR5 CPU firmware update.lnk" "$INSTDIR\Hr5Cpu_RizedovIdAvez.exe"

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Hr5Cpu_RizedovIdAvez.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\HR5 CPU firmware update.lnk"
  ; Only what the installer put there: a firmware library the operator added stays.
  Delete "$INSTDIR\samples\Hr5Cpu_R460.dll"
  Delete "$INSTDIR\samples\Hr5Cpu_V4_en.dll"
  Delete "$INSTDIR\samples\Hr5Cpu_V4_ja.dll"
  Delete "$INSTDIR\samples\HR5Cpu_V4_VupDeu.dll"
  Delete "$INSTDIR\samples\README.txt"
  RMDir "$INSTDIR\samples"
  Delete "$INSTDIR\Hr5Cpu_RizedovIdAvez.exe"
  Delete "$INSTDIR\hr5cpu-vup.exe"
  Delete "$INSTDIR\Hr5Cpu_V4_en.dll"
  Delete "$INSTDIR\Hr5Cpu_V4_ja.dll"
  Delete "$INSTDIR\HR5Cpu_V4_VupDeu.dll"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
