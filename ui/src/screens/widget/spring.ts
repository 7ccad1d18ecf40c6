// The bubble's appear and leave motion: a damped spring (stiffness 400, damping 28, mass 1)
// that carries a progress value between 0 (gone: transparent, at 85 % size, 10 px lower) and 1
// (in place). It overshoots a little on the way in, as such a spring does.

export interface SpringParams {
  stiffness: number;
  damping: number;
  mass: number;
}

export const kBubbleSpring: SpringParams = { stiffness: 400, damping: 28, mass: 1 };

export interface Motion {
  position: number;
  velocity: number;
}

const kStepSeconds = 0.001;
// A long frame (a busy machine, a hidden page) is taken as this much time, not as a jump.
const kLongestFrameSeconds = 0.064;

export function advanceSpring(motion: Motion, target: number, seconds: number, spring = kBubbleSpring): Motion {
  let { position, velocity } = motion;
  let left = Math.min(Math.max(seconds, 0), kLongestFrameSeconds);
  while (left > 0) {
    const dt = Math.min(kStepSeconds, left);
    const force = -spring.stiffness * (position - target) - spring.damping * velocity;
    velocity += (force / spring.mass) * dt;
    position += velocity * dt;
    left -= dt;
  }
  return { position, velocity };
}

export function atRest(motion: Motion, target: number): boolean {
  return Math.abs(motion.position - target) < 0.001 && Math.abs(motion.velocity) < 0.01;
}

export interface Pose {
  opacity: number;
  scale: number;
  y: number;
}

export function bubblePose(progress: number): Pose {
  return { opacity: Math.min(Math.max(progress, 0), 1), scale: 0.85 + 0.15 * progress, y: 10 * (1 - progress) };
}
