import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import "./index.css";
import { detect_platform } from "./shell/platform";
import { init_texts } from "./i18n";
import { install_error_reporting } from "./shell/errors";
import { init_theme } from "./shell/theme";
import { ErrorBoundary } from "./shell/ErrorBoundary";
import { MainWindow } from "./main/MainWindow";
import { SettingsWindow } from "./settings/SettingsWindow";

const texts = init_texts(detect_platform());
install_error_reporting();
init_theme();
const settings = new URLSearchParams(location.search).get("window") === "settings";

createRoot(document.getElementById("root")!).render(
  <I18nextProvider i18n={texts}>
    <ErrorBoundary scope={settings ? "settings-root" : "main-root"} variant="page">
      {settings ? <SettingsWindow /> : <MainWindow />}
    </ErrorBoundary>
  </I18nextProvider>,
);
