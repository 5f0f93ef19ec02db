; The Windows installer: a per-user install without administrator rights
; under the user's local programs folder, a Start-menu shortcut and an
; uninstaller registered for the current user.
;
;   makensis -DVERSION=1.2.0 -DEXE=path/to/ambrelle.exe -DOUTDIR=dist installer/ambrelle.nsi
;
; Quiet mode (/S) is what the updater starts: no pages, the running Ambrelle
; is closed, the files are replaced and the new version is started.

!ifndef VERSION
  !error "VERSION is not defined (-DVERSION=1.2.0)"
!endif
!ifndef EXE
  !error "EXE is not defined (-DEXE=path/to/ambrelle.exe)"
!endif
!ifndef OUTDIR
  !define OUTDIR "."
!endif

!define PRODUCT "Ambrelle"
!define PUBLISHER "Ambrelle"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ambrelle"

; The program is x86-64 only, and so is its installer.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

Name "${PRODUCT}"
OutFile "${OUTDIR}\${PRODUCT}-${VERSION}-setup.exe"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "LogicLib.nsh"

!define MUI_FINISHPAGE_RUN "$INSTDIR\ambrelle.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Polish"

; Asks a running Ambrelle to quit (it puts the screens' own colour back on
; the way out), waits until its program file can be written (Windows keeps a
; running program's file locked), and ends it by force when it has not gone
; after about ten seconds. The request itself is given five seconds.
!macro CLOSE_RUNNING un
Function ${un}CloseRunning
  IfFileExists "$INSTDIR\ambrelle.exe" 0 done
  nsExec::Exec /TIMEOUT=5000 '"$INSTDIR\ambrelle.exe" ctl quit'
  Pop $0
  StrCpy $1 0
  ${Do}
    ClearErrors
    FileOpen $0 "$INSTDIR\ambrelle.exe" a
    ${IfNot} ${Errors}
      FileClose $0
      Goto done
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 20
      ; Only this user's processes can be ended without administrator rights.
      nsExec::Exec /TIMEOUT=5000 'taskkill /F /IM ambrelle.exe'
      Pop $0
      Sleep 1000
      Goto done
    ${EndIf}
    Sleep 500
  ${Loop}
  done:
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING ""
!insertmacro CLOSE_RUNNING "un."

Section "Ambrelle" Main
  SectionIn RO
  Call CloseRunning
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=ambrelle.exe" "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\ambrelle.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ambrelle.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The interactive install offers to start the program on its last page; the
; quiet one starts it here.
Function .onInstSuccess
  ${If} ${Silent}
    Exec '"$INSTDIR\ambrelle.exe"'
  ${EndIf}
FunctionEnd

; The settings in the roaming application-data folder stay, so a later
; install finds them.
Section "Uninstall"
  Call un.CloseRunning
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\ambrelle.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Start at login is a value named after the product in the user's Run key
  ; (and the user's enable or disable choice beside it).
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${PRODUCT}"
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run" "${PRODUCT}"
SectionEnd
