@echo off
rem The update as a user might script it with Wine's own tools instead of Helper:
rem save the new files in a backup folder, copy them over the destinations, and
rem remove the backup folder.
rem   xcopy_update.bat NEW-FILES DESTINATION BACKUP   (folders without blanks)
mkdir %3
xcopy %1\*.dat %3\ /q /y
xcopy %1\*.dat %2\ /q /y
rmdir /s /q %3
