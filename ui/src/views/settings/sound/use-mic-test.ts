import { useEffect, useState } from "react";
import { useApi } from "../../../shell/page-context";

export const MIC_TEST_MS = 8_000;

/**
 * A microphone test: while on, the chosen microphone sends its level. It ends
 * after 8 s, on Stop, or when the tab goes away; choosing another microphone
 * meanwhile starts it again on that one with a fresh 8 s.
 */
export function useMicTest(deviceId: string | null): { testing: boolean; setTesting(on: boolean): void } {
  const api = useApi();
  const [testing, setTesting] = useState(false);
  useEffect(() => {
    if (!testing) return;
    void api.startMicTest(deviceId).catch(() => {});
    const timer = setTimeout(() => setTesting(false), MIC_TEST_MS);
    return () => {
      clearTimeout(timer);
      void api.stopMicTest().catch(() => {});
    };
  }, [api, testing, deviceId]);
  return { testing, setTesting };
}
