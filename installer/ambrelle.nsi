; The Windows installer: a per-user install without administrator rights
; under the user's local programs folder, a Start-menu shortcut and an
; uninstaller registered for the current user.
;
;   makensis -DVERSION=1.2.0 -DEXE=path/to/ambrelle.exe -DOUTDIR=dist installer/ambrelle.nsi
;
; Quiet mode (/S) is what the updater starts: no pages, the running Ambrelle
; is closed, the files are replaced and the new version is started with the
; arguments the updater left in AMBRELLE_RESTART_ARGS.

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
!include "FileFunc.nsh"

; The makensis working folder is this script's.
!define MUI_ICON "../assets/ambrelle.ico"
!define MUI_UNICON "../assets/ambrelle.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\ambrelle.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Polish"

LangString REMOVE_SETTINGS ${LANG_ENGLISH} "Also remove your Ambrelle settings?$\r$\n$\r$\n$APPDATA\app.ambrelle"
LangString REMOVE_SETTINGS ${LANG_POLISH} "Usunąć także ustawienia Ambrelle?$\r$\n$\r$\n$APPDATA\app.ambrelle"

LangString INSTALLING_WEBVIEW ${LANG_ENGLISH} "Installing the Microsoft Edge WebView2 Runtime, which Ambrelle's windows need…"
LangString INSTALLING_WEBVIEW ${LANG_POLISH} "Instalowanie środowiska Microsoft Edge WebView2 Runtime, którego potrzebują okna Ambrelle…"
LangString WEBVIEW_FAILED ${LANG_ENGLISH} "The Microsoft Edge WebView2 Runtime could not be installed. Ambrelle follows the sun without it, but cannot show its windows; it offers the install again when you open one."
LangString WEBVIEW_FAILED ${LANG_POLISH} "Nie udało się zainstalować środowiska Microsoft Edge WebView2 Runtime. Ambrelle podąża za słońcem i bez niego, ale nie może pokazać swoich okien; zaproponuje instalację ponownie, gdy otworzysz któreś z nich."

; Asks the running Ambrelle to quit through its own channel (it puts the
; screens' own colour back on the way out) and waits up to about fifteen
; seconds until `ctl` finds no instance (exit code 2). Other processes of the
; program (`ambrelle claim`, `ambrelle ctl --events`) are left running: a
; program file they hold is moved aside instead (MoveAside), and nothing is
; ever ended by force.
!macro CLOSE_RUNNING un
Function ${un}CloseRunning
  IfFileExists "$INSTDIR\ambrelle.exe" 0 done
  nsExec::Exec /TIMEOUT=5000 '"$INSTDIR\ambrelle.exe" ctl quit'
  Pop $0
  StrCpy $1 0
  ${Do}
    nsExec::Exec /TIMEOUT=5000 '"$INSTDIR\ambrelle.exe" ctl get_state'
    Pop $0
    ${If} $0 == 2
      Goto done
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 > 30
      Goto done
    ${EndIf}
    Sleep 500
  ${Loop}
  done:
FunctionEnd

; A program file that a running process still holds cannot be replaced or
; deleted, but it can be renamed: it is moved aside and deleted once free
; (at the next install, or when Windows restarts).
Function ${un}MoveAside
  Delete "$INSTDIR\ambrelle.exe.old"
  ClearErrors
  FileOpen $0 "$INSTDIR\ambrelle.exe" a
  ${If} ${Errors}
    Rename "$INSTDIR\ambrelle.exe" "$INSTDIR\ambrelle.exe.old"
    Delete /REBOOTOK "$INSTDIR\ambrelle.exe.old"
  ${Else}
    FileClose $0
  ${EndIf}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING ""
!insertmacro CLOSE_RUNNING "un."

Section "Ambrelle" Main
  SectionIn RO
  Call CloseRunning
  Call MoveAside
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=ambrelle.exe" "${EXE}"
!ifdef COMPANION
  ; What a terminal runs for `ambrelle ctl ...`: it waits and passes the exit code on.
  File "/oname=ambrelle.com" "${COMPANION}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\ambrelle.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ambrelle.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The windows need the Evergreen WebView2 Runtime. It is installed when
; neither the machine nor the user has it: a "pv" value that is a version
; other than 0.0.0.0 under EdgeUpdate's client key of the runtime, as
; Microsoft documents. The program fetches Microsoft's bootstrapper, checks
; its signature and runs it (this installer cannot download over HTTPS);
; without it Ambrelle still runs, and offers the install again.
!define WEBVIEW_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
Function WebViewRuntimePresent
  SetRegView 64
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW_CLIENT}" "pv"
  ${If} $0 == ""
  ${OrIf} $0 == "0.0.0.0"
    ReadRegStr $0 HKCU "Software\${WEBVIEW_CLIENT}" "pv"
  ${EndIf}
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
FunctionEnd

Section "WebView2 Runtime" WebView
  SectionIn RO
  Call WebViewRuntimePresent
  ${If} $0 == ""
    DetailPrint "$(INSTALLING_WEBVIEW)"
    ${If} ${Silent}
      ExecWait '"$INSTDIR\ambrelle.exe" install-webview2 --quiet' $1
    ${Else}
      ExecWait '"$INSTDIR\ambrelle.exe" install-webview2' $1
    ${EndIf}
    ${If} $1 != 0
      DetailPrint "$(WEBVIEW_FAILED)"
      MessageBox MB_OK|MB_ICONEXCLAMATION "$(WEBVIEW_FAILED)" /SD IDOK
    ${EndIf}
  ${EndIf}
SectionEnd

; The interactive install offers to start the program on its last page; the
; quiet one (the updater's) starts it here, with the arguments the program
; that started the update ran with.
Function .onInstSuccess
  ${If} ${Silent}
    ReadEnvStr $0 AMBRELLE_RESTART_ARGS
    Exec '"$INSTDIR\ambrelle.exe" $0'
  ${EndIf}
FunctionEnd

; The program's local data (logs, the windows' WebView2 profile) and its
; hardware-claim lock file go; the settings in the roaming application-data
; folder stay, so a later install finds them, unless the user asks to remove
; them too (never in quiet mode).
Section "Uninstall"
  Call un.CloseRunning
  Call un.MoveAside
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\ambrelle.exe"
  Delete "$INSTDIR\ambrelle.com"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  RMDir /r "$LOCALAPPDATA\app.ambrelle"
  Delete "$TEMP\ambrelle-hardware.lock"
  ${IfNot} ${Silent}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(REMOVE_SETTINGS)" IDNO keep_settings
    RMDir /r "$APPDATA\app.ambrelle"
    keep_settings:
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Start at login is a value named after the product in the user's Run key
  ; (and the user's enable or disable choice beside it).
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Run" "${PRODUCT}"
  DeleteRegValue HKCU "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run" "${PRODUCT}"
SectionEnd
