import { useEffect, useState } from "react";
import { bridge, is_in_webview } from "./bridge";
import { detect_platform } from "./platform";

// The empty draggable strip above a window page on macOS inside the webview, absent while
// the window is fullscreen; on Windows and in preview mode there is none.
export function TitleBarStrip() {
  const wanted = is_in_webview() && detect_platform() === "macos";
  const [fullscreen, setFullscreen] = useState(false);
  useEffect(() => {
    if (!wanted) return;
    let live = true;
    let stop: (() => void) | null = null;
    const check = () =>
      bridge()
        .isFullscreen()
        .then((f) => live && setFullscreen(f), () => {});
    check();
    bridge()
      .onResized(() => void check())
      .then(
        (un) => (live ? (stop = un) : un()),
        () => {},
      );
    return () => {
      live = false;
      stop?.();
    };
  }, [wanted]);
  if (!wanted || fullscreen) return null;
  return <div data-drag-region data-testid="title-bar-strip" className="h-7 shrink-0" />;
}
