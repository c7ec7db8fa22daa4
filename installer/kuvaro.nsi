; The players' setup program. It installs the launcher for the current user
; only: everything goes into the user's own profile, so Windows never asks
; for an administrator.
;
; Built by scripts/make-setup, which passes:
;   VERSION       the product version (the CMake project version, e.g. 1.0)
;   VERSION_QUAD  the same with four parts, as the version resource needs it
;   LAUNCHER      the launcher program to pack (installed as kuvaro-launcher.exe)
;   ICON          the launcher's icon, for the setup, the uninstaller and the entry
;   OUTFILE       where the setup program goes
;   SIGN_UNINSTALLER (optional) a command that signs the uninstaller, %1 being
;                 its path, run before the uninstaller is packed into the setup
;
; Command line of the setup:     /S  silent, /NODESKTOP  no desktop shortcut,
;                                /D=folder  (last, unquoted) install folder
; Command line of the uninstaller: /S  silent, /REMOVECLIENT  also remove the
;                                downloaded game client (the application folder)
;                                and the launcher's log

Target amd64-unicode
Unicode true
SetCompressor /SOLID lzma

!ifndef VERSION | VERSION_QUAD | LAUNCHER | ICON | OUTFILE
  !error "scripts/make-setup defines VERSION, VERSION_QUAD, LAUNCHER, ICON and OUTFILE"
!endif
!ifdef SIGN_UNINSTALLER
  !uninstfinalize '${SIGN_UNINSTALLER}' = 0
!endif

!define PRODUCT "Kuvaro"
!define PUBLISHER "Q-ORB"
!define LAUNCHER_EXE "kuvaro-launcher.exe"
!define UNINSTALLER_EXE "uninstall.exe"
; What a launcher that keeps itself current leaves beside itself: the signed
; statement of the program it became (the floor below which it takes no
; older one), the digest of a published launcher that could not take over
; (not fetched again while it is published), and staging files,
; "kuvaro-staging-" and eight lowercase hexadecimal digits and ".tmp",
; holding a new program that was not yet renamed into place when a launcher
; was ended half-way.
!define LAUNCHER_STATEMENT "kuvaro-launcher.exe.sig"
!define LAUNCHER_FAILED_RECORD "kuvaro-launcher.exe.failed"
!define STAGING_PREFIX "kuvaro-staging-"
!define STAGING_SUFFIX ".tmp"
!define SHORTCUT "Kuvaro.lnk"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kuvaro"
; Where the launcher keeps the game client it downloads.
!define APP_DATA_ROOT "$LOCALAPPDATA\Q-ORB"
!define APP_FOLDER "${APP_DATA_ROOT}\kuvaro\app"
; The launcher's log and its older generation, beside the application folder.
!define LOG_FILE "${APP_DATA_ROOT}\kuvaro\launcher.log"
!define OLDER_LOG_FILE "${APP_DATA_ROOT}\kuvaro\launcher.old.log"
; The launcher's window class and single-instance lock, and the client's main
; window class: while any of them exists, the files are in use.
!define LAUNCHER_WINDOW_CLASS "WC_KUVARO_WIN_APP_UPDATE"
!define LAUNCHER_LOCK "Local\WC_KUVARO_WIN_APP_UPDATE"
!define CLIENT_WINDOW_CLASS "WC_KUVARO_WIN_APP_MAIN"
!define SYNCHRONIZE 0x00100000

Name "${PRODUCT}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
; The Windows convention for programs installed per user.
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; Installing again goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\${LAUNCHER_EXE}"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the fallback; otherwise the pages follow the
; system's display language.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Japanese"

LangString LauncherSection ${LANG_ENGLISH} "Kuvaro launcher"
LangString LauncherSection ${LANG_JAPANESE} "Kuvaro ランチャー"
LangString DesktopSection ${LANG_ENGLISH} "Desktop shortcut"
LangString DesktopSection ${LANG_JAPANESE} "デスクトップのショートカット"
LangString ClientSection ${LANG_ENGLISH} "Downloaded game client and its files"
LangString ClientSection ${LANG_JAPANESE} "ダウンロードしたゲームクライアントとそのファイル"
LangString StillRunning ${LANG_ENGLISH} "Kuvaro is running. Close the game and the launcher, then try again."
LangString StillRunning ${LANG_JAPANESE} "Kuvaro が起動しています。ゲームとランチャーを終了してから、もう一度お試しください。"

; Exit code of a setup or uninstaller that refused to run.
!define EXIT_IN_USE 2

; Sets $0 to 1 while the launcher or the client runs, else 0. The lock
; covers a launcher whose window does not exist yet.
!macro KUVARO_IN_USE_FUNCTION prefix
Function ${prefix}KuvaroInUse
  StrCpy $0 0
  FindWindow $1 "${LAUNCHER_WINDOW_CLASS}"
  ${If} $1 <> 0
    StrCpy $0 1
  ${EndIf}
  FindWindow $1 "${CLIENT_WINDOW_CLASS}"
  ${If} $1 <> 0
    StrCpy $0 1
  ${EndIf}
  System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${LAUNCHER_LOCK}") p .r1'
  ${If} $1 P<> 0
    System::Call 'kernel32::CloseHandle(p r1)'
    StrCpy $0 1
  ${EndIf}
FunctionEnd
!macroend
!insertmacro KUVARO_IN_USE_FUNCTION ""
!insertmacro KUVARO_IN_USE_FUNCTION "un."

; Deletes the staging files in $INSTDIR: only names of exactly the
; launcher's own form, so that a file a player keeps there stays. Never
; called while a launcher runs (both callers refuse then).
!macro KUVARO_SWEEP_STAGING_FUNCTION prefix
Function ${prefix}KuvaroSweepStaging
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  FindFirst $R0 $R1 "$INSTDIR\${STAGING_PREFIX}*${STAGING_SUFFIX}"
  ${DoWhile} $R1 != ""
    ; $R2: 1 while the name still has the form.
    StrCpy $R2 1
    StrLen $R3 $R1
    ${If} $R3 <> 27
      StrCpy $R2 0
    ${EndIf}
    StrCpy $R3 $R1 15
    ${If} $R3 S!= "${STAGING_PREFIX}"
      StrCpy $R2 0
    ${EndIf}
    StrCpy $R3 $R1 4 23
    ${If} $R3 S!= "${STAGING_SUFFIX}"
      StrCpy $R2 0
    ${EndIf}
    ${For} $R3 15 22
      StrCpy $R4 $R1 1 $R3
      StrCpy $R5 0
      ${For} $R6 0 15
        StrCpy $R7 "0123456789abcdef" 1 $R6
        ${If} $R4 S== $R7
          StrCpy $R5 1
        ${EndIf}
      ${Next}
      ${If} $R5 = 0
        StrCpy $R2 0
      ${EndIf}
    ${Next}
    ${If} $R2 = 1
      Delete "$INSTDIR\$R1"
    ${EndIf}
    FindNext $R0 $R1
  ${Loop}
  FindClose $R0
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd
!macroend
!insertmacro KUVARO_SWEEP_STAGING_FUNCTION ""
!insertmacro KUVARO_SWEEP_STAGING_FUNCTION "un."

!macro KUVARO_REFUSE_WHILE_IN_USE prefix
  Call ${prefix}KuvaroInUse
  ${If} $0 = 1
    MessageBox MB_OK|MB_ICONSTOP "$(StillRunning)" /SD IDOK
    SetErrorLevel ${EXIT_IN_USE}
    Quit
  ${EndIf}
!macroend

Section "$(LauncherSection)" SecLauncher
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; Replaces an older launcher in place; the application folder with the
  ; downloaded client is not the installer's to touch. A setup made with the
  ; launcher's published statement installs it beside the launcher, in place
  ; of any kept one: the floor of the launcher's own updates is then the
  ; release that published it, on a fresh install too. Without one, a
  ; launcher that updated itself keeps its statement, and the launcher
  ; installed here fetches the published one again if it differs. Staging
  ; files of an update that was ended half-way go.
  File "/oname=${LAUNCHER_EXE}" "${LAUNCHER}"
!ifdef LAUNCHER_STATEMENT_FILE
  File "/oname=${LAUNCHER_STATEMENT}" "${LAUNCHER_STATEMENT_FILE}"
!endif
  Call KuvaroSweepStaging
  WriteUninstaller "$INSTDIR\${UNINSTALLER_EXE}"
  CreateShortCut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${LAUNCHER_EXE}" "" "$INSTDIR\${LAUNCHER_EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${LAUNCHER_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_EXE}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_EXE}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "$(DesktopSection)" SecDesktop
  CreateShortCut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${LAUNCHER_EXE}" "" "$INSTDIR\${LAUNCHER_EXE}" 0
SectionEnd

; Runs last, so that the size covers everything installed.
Section "-Size"
  ; A shortcut left from an earlier install goes when the player unticked it.
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${SHORTCUT}"
  ${EndIf}
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NODESKTOP" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecDesktop}
  ${EndIf}
  ; Replacing the launcher while it runs would fail half-way.
  !insertmacro KUVARO_REFUSE_WHILE_IN_USE ""
FunctionEnd

Section "-un.Launcher"
  Delete "$INSTDIR\${LAUNCHER_EXE}"
  Delete "$INSTDIR\${LAUNCHER_STATEMENT}"
  Delete "$INSTDIR\${LAUNCHER_FAILED_RECORD}"
  Call un.KuvaroSweepStaging
  Delete "$INSTDIR\${UNINSTALLER_EXE}"
  ; Never recursive: the folder may hold files the player put there.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${SHORTCUT}"
  Delete "$DESKTOP\${SHORTCUT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

; Off unless the player ticks it: the client is a large download that a
; reinstall would otherwise fetch again.
Section /o "un.$(ClientSection)" SecClient
  RMDir /r "${APP_FOLDER}"
  Delete "${LOG_FILE}"
  Delete "${OLDER_LOG_FILE}"
  RMDir "${APP_DATA_ROOT}\kuvaro"
  RMDir "${APP_DATA_ROOT}"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVECLIENT" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecClient}
  ${EndIf}
  !insertmacro KUVARO_REFUSE_WHILE_IN_USE "un."
FunctionEnd
