#pragma once

// Shows the platform's message boxes as Qt message boxes (stop icon, OK button, the caller's
// caption, empty when it gives none) and sounds its beeps through Qt.
void InstallQtPresenter();
void RemoveQtPresenter();
