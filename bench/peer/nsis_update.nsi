; The update as a user might build it with NSIS instead of Helper: save the new files in a
; backup folder, copy them over the destinations with CopyFiles (in place, as CopyFileW
; writes them), and remove the backup folder. Built by bench/bench.py with Debian's
; makensis as a 64-bit program, as the Helper it is measured against.
;   NsisUpdate.exe /new=NEW-FILES /dst=DESTINATION /backup=BACKUP
; Exit code 0 when every copy was made, 1 otherwise.
Unicode true
Target amd64-unicode
Name "NsisUpdate"
OutFile "NsisUpdate.exe"
SilentInstall silent
RequestExecutionLevel user

!include "FileFunc.nsh"

Section
  ${GetParameters} $0
  ${GetOptions} $0 "/new=" $1
  ${GetOptions} $0 "/dst=" $2
  ${GetOptions} $0 "/backup=" $3
  ClearErrors
  CreateDirectory "$3"
  CopyFiles /SILENT "$1\*.dat" "$3"
  CopyFiles /SILENT "$1\*.dat" "$2"
  IfErrors 0 +2
    SetErrorLevel 1
  RMDir /r "$3"
SectionEnd
